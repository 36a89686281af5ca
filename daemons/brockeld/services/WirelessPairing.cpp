#include "daemons/brockeld/services/WirelessPairing.h"

#include <chrono>

#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/EnvironmentQueue.h"
#include "daemons/brockeld/HostConnection.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/ValueRequests.h"
#include "daemons/brockeld/pairing/PairRequests.h"
#include "daemons/brockeld/services/PairedPeers.h"
#include "daemons/brockeld/services/NetworkPresence.h"

namespace brockeld {

namespace {

using common::Value;

wireless_pairing_environment gPairingEnvironment;  // on the environment queue only

PairingSession::PinPresenter pinPresenter() {
    return brockel_environment_queue().syncValue([] { return gPairingEnvironment.show_pin; });
}

bool restartRequested(const Value& request) {
    const Value* flags = request.find("Flags");
    if (!flags) return false;
    if (flags->isBool()) return flags->asBool() == true;
    return flags->isNumber() && flags->asDouble() == 1.0;
}

struct OutcomeText {
    const char* log;
    const char* error;  // none: no "Error"
};

OutcomeText outcomeText(int retval) {
    switch (retval) {
    case kSrpFail: return {"SRP FAIL", "GeneralNetworkPairingError"};
    case kSrpSucceed: return {"SRP SUCCEED", nullptr};
    case kSrpPinCode: return {"SRP PINCODE", nullptr};
    case kSrpBadPinCode: return {"SRP BADPINCODE", "EnterPinCode"};
    case kSrpReset: return {"SRP RESET", "QDPairingReset"};
    case kSrpKeepGoing: return {"SRP KEEPGOING", nullptr};
    case kSrpCancelled: return {"SRP CANCELLED", "QDPairingReset"};
    default: return {"Invalid SRP response.", "InvalidResponse"};
    }
}

}  // namespace

BrockelSRPState::BrockelSRPState() : checker_(brockel_workers_queue()) {}

BrockelSRPState::~BrockelSRPState() { invalidate(); }

void BrockelSRPState::invalidate() {
    if (session_) session_->invalidate();
}

std::shared_ptr<PairingSession> BrockelSRPState::pairingSession() const { return session_; }

bool BrockelSRPState::pairingSessionStarted() const { return started_; }

void BrockelSRPState::renewSession() {
    checker_.assertCurrent();
    if (session_) session_->invalidate();
    session_ = PairingSession::create(pinPresenter());
    link_ = std::make_shared<int>(0);
    pendingSteps_ = 0;
    started_ = false;
}

void BrockelSRPState::dropSession() {
    checker_.assertCurrent();
    if (session_) session_->invalidate();
    session_.reset();
    link_.reset();
    pendingSteps_ = 0;
    started_ = false;
}

void BrockelSRPState::record(const std::shared_ptr<const void>& link, int outcome,
                             const std::function<void(Value&)>& extend, bool keepExtended) {
    checker_.assertCurrent();
    if (link != link_) return;
    retval_ = outcome;
    if (extend) extend(extendedResponse_);
    if (keepExtended) srpResponse_.set("ExtendedResponse", extendedResponse_);
    ++pendingSteps_;
    if (!waiter_) return;
    --pendingSteps_;
    std::move(waiter_)(true);
}

void BrockelSRPState::whenStepped(common::OnceCallback<void(bool)> stepped) {
    checker_.assertCurrent();
    if (pendingSteps_ > 0) {
        --pendingSteps_;
        return std::move(stepped)(true);
    }
    waiter_ = std::move(stepped);
    const std::uint64_t serial = ++waitSerial_;
    brockel_workers_queue().after(std::chrono::milliseconds(kSrpStepWaitMs),
                                  [weak = weak_from_this(), serial] {
                                      auto self = weak.lock();
                                      if (!self || self->waitSerial_ != serial || !self->waiter_) return;
                                      std::move(self->waiter_)(false);
                                  });
}

void BrockelSRPState::installHandlers() {
    checker_.assertCurrent();
    // The session calls its handlers on its own queue; each call is taken over to the workers
    // queue, where this state lives.
    std::weak_ptr<BrockelSRPState> weak = weak_from_this();
    const std::shared_ptr<const void> link = link_;
    const std::shared_ptr<PairingSession> session = session_;
    extendedResponse_ = Value(common::Dictionary{});
    auto record = [weak, link](int outcome, std::function<void(Value&)> extend, bool keepExtended) {
        brockel_workers_queue().async([weak, link, outcome, extend = std::move(extend), keepExtended] {
            if (auto self = weak.lock()) self->record(link, outcome, extend, keepExtended);
        });
    };
    pairing_session_handlers handlers;
    handlers.completion = [record](std::optional<int> error) {
        if (!error) return record(kSrpSucceed, [](Value& e) { e.set("doSRPPair", "succeed"); }, true);
        if (*error == kPairingErrorReset) return record(kSrpReset, [](Value& e) { e.set("doSRPPair", "resetqd"); }, true);
        if (*error == kPairingErrorCancelled) return record(kSrpCancelled, nullptr, false);
        brockel_log_as("handle_qdpairingdriver", "SRP Failure: %ld", static_cast<long>(*error));
        record(kSrpFail, [](Value& e) { e.set("doSRPPair", "fail"); }, true);
    };
    handlers.pin_request = [record](std::uint32_t flags, int throttle) {
        int outcome = kSrpPinCode;
        if (flags & kPinFlagWrongPin) {
            brockel_log_as("handle_qdpairingdriver", "Invalid PIN code entered.");
            outcome = kSrpBadPinCode;
        }
        if (throttle > 0) brockel_log_as("handle_qdpairingdriver", "SRP Throttled. Wait %d seconds.", throttle);
        record(outcome, [](Value& e) { e.set("doSRPPair", "badPinCode"); }, true);
    };
    handlers.send_data = [record](const common::Bytes& data) {
        record(kSrpKeepGoing, [data](Value& e) { e.set("Payload", data); }, true);
    };
    session->setHandlers(std::move(handlers));
}

void wireless_pairing_environment_install(wireless_pairing_environment environment) {
    brockel_environment_queue().sync([&] { gPairingEnvironment = std::move(environment); });
}

BrockelSRPState* brockel_srp_state(conn_state* state) {
    if (!state->srp_state) state->srp_state = BrockelSRPState::create();
    return state->srp_state.get();
}

void handle_qdpairingdriver(bool create, conn_state* state, BrockelSRPState* srp, const Value* request) {
    if (!state || !srp) {
        brockel_log("Invalid inputs.");
        return;
    }
    brockel_log_extended("Request (%s): %@", create ? "create" : "verify", request ? *request : Value());
    const char* name = create ? "QDPairingCreate" : "QDPairingVerify";
    auto answer = [state, name](const char* error, const Value* extra) {
        Value response = create_response(name);
        if (extra)
            for (const auto& [key, value] : *extra->dictionary()) response.set(key, value);
        brockel_log_extended_as("handle_qdpairingdriver", "Response: %@", response);
        if (error) set_response_error(true, "handle_qdpairingdriver", response, error);
        send_response(state->conn, std::move(response));
    };
    if (!request || !request->isDictionary()) {
        brockel_log("Invalid message.");
        return answer("MissingValue", nullptr);
    }
    if (!srp->pairingSession() || restartRequested(*request)) srp->renewSession();

    if (!srp->pairingSessionStarted()) {
        auto udid = state->platform ? state->platform->copy_property("UniqueDeviceID") : std::nullopt;
        if (!udid || !udid->string()) {
            brockel_log("Failed to query udid.");
            srp->dropSession();
            return answer("GeneralNetworkPairingError", nullptr);
        }
        srp->installHandlers();
        auto session = srp->pairingSession();
        session->setSessionType(create ? kPairingSessionTypeSetup : kPairingSessionTypeVerify);
        session->setFlags(create ? 0x88 : 0x08);
        Value access{common::Dictionary{}};
        access.set("com.tamsor.developer", true);
        access.set("com.tamsor.ScreenCapture", true);
        session->setAccessList(std::move(access));
        session->setDispatchQueue(platform::Queue::serial("com.tamsor.mobilebrockel-srp"));
        Value own{common::Dictionary{}};
        own.set("udid", *udid);
        session->setAdditionalOwnInfo(std::move(own));
        srp->started_ = true;
        session->activate();
    }

    const common::Bytes* payload = request->dataAt("Payload");
    if (!payload) {
        brockel_log("Missing payload data.");
        return answer("MissingValue", nullptr);
    }
    srp->pairingSession()->receivedData(*payload);
    // The session answers on its own queue; the connection waits for it, its thread does not.
    srp->whenStepped([srp, answer, resume = brockel_hold_connection(state)](bool stepped) mutable {
        if (!stepped) {
            brockel_log_as("handle_qdpairingdriver", "The pairing session did not answer in time.");
            srp->dropSession();
            answer("GeneralNetworkPairingError", nullptr);
            return std::move(resume)();
        }
        const OutcomeText outcome = outcomeText(srp->retval_);
        brockel_log_extended_as("handle_qdpairingdriver", "%s", outcome.log);
        if (srp->retval_ == kSrpReset) srp->dropSession();
        const Value extra = srp->srpResponse_;
        const bool carries = extra.size() > 0 && srp->pairingSessionStarted();
        answer(outcome.error, carries ? &extra : nullptr);
        std::move(resume)();
    });
}

std::optional<Value> doDecryptQDOneShotMessage(const PairingSession* session, const Value* message) {
    constexpr const char* kFunction = "doDecryptQDOneShotMessage";
    if (!session) {
        brockel_log_as(kFunction, "session not associated with connection");
        return std::nullopt;
    }
    if (!message || !message->isDictionary()) {
        brockel_log_as(kFunction, "%s", message ? "message is malformed" : "no message");
        return std::nullopt;
    }
    const Value* payload = message->find("Payload");
    if (!payload || !payload->data()) {
        brockel_log_as(kFunction, "%s", payload ? "payload is malformed" : "no payload present");
        return std::nullopt;
    }
    const common::Bytes* nonce = message->dataAt("Nonce");
    if (!nonce) {
        brockel_log_as(kFunction, "Invalid nonce.");
        return std::nullopt;
    }
    if (payload->data()->size() < srp::kOneShotTagBytes) {
        brockel_log_as(kFunction, "ciphertext too short");
        return std::nullopt;
    }
    auto channel = session->oneShotChannel();
    if (!channel) {
        brockel_log_as(kFunction, "failed to derive readKey");
        return std::nullopt;
    }
    auto plaintext = channel->open(*payload->data(), *nonce);
    if (!plaintext) {
        brockel_log_as(kFunction, "failed to decrypt message");
        return std::nullopt;
    }
    auto parsed = common::plist::read(*plaintext);
    if (!parsed || !parsed->isDictionary()) {
        brockel_log_as(kFunction, "failed to create legacy message: %ld", parsed ? -9999L : static_cast<long>(parsed.error().code()));
        return std::nullopt;
    }
    return std::move(*parsed);
}

std::optional<common::Bytes> doEncryptQDOneShotMessage(const PairingSession* session, const Value* payload, common::Bytes* nonce) {
    constexpr const char* kFunction = "doEncryptQDOneShotMessage";
    if (!session) {
        brockel_log_as(kFunction, "session not associated with connection");
        return std::nullopt;
    }
    if (!payload || !nonce) {
        brockel_log_as(kFunction, "no response");
        return std::nullopt;
    }
    if (!payload->isDictionary()) {
        brockel_log_as(kFunction, "response is malformed");
        return std::nullopt;
    }
    auto bytes = common::plist::writeBinary(*payload);
    if (!bytes) {
        brockel_log_as(kFunction, "failed to convert payload to binary blob");
        return std::nullopt;
    }
    auto channel = session->oneShotChannel();
    if (!channel) {
        brockel_log_as(kFunction, "failed to derive writeKey");
        return std::nullopt;
    }
    auto sealed = channel->seal(*bytes);
    if (!sealed) {
        brockel_log_as(kFunction, "failed to encrypt message");
        return std::nullopt;
    }
    *nonce = std::move(sealed->nonce);
    return std::move(sealed->payload);
}

bool wireless_pairing_allowed(const conn_state* state) {
    if (!state || !state->store || state->connection_type != kConnNetwork) return false;
    // On when non-zero: a host may have stored it as a number, as the other switches.
    auto enabled = data_ark_copy(state->store, kWirelessDomain, "EnableWifiPairing");
    return enabled && enabled->asFlag() == true;
}

void handle_pairqd(conn_state* state, const Value& message, const std::optional<std::string>& label,
                   const std::shared_ptr<PairingSession>& session) {
    pair_channel channel;
    channel.decrypt = [&](const Value& request) { return doDecryptQDOneShotMessage(session.get(), &request); };
    channel.encrypt = [&](const Value& payload, Value& response) {
        common::Bytes nonce;
        auto sealed = doEncryptQDOneShotMessage(session.get(), &payload, &nonce);
        if (!sealed) return false;
        response.set("Payload", std::move(*sealed));
        response.set("Nonce", std::move(nonce));
        return true;
    };
    channel.udid = [&]() -> std::optional<std::string> {
        auto udid = state->platform ? state->platform->copy_property("UniqueDeviceID") : std::nullopt;
        if (!udid || !udid->string()) return std::nullopt;
        return *udid->string();
    };
    channel.remember_host = [&](const std::string& host) {
        return updateSRPPairingRecord(session.get(), Value(common::Dictionary{{"HostID", Value(host)}}));
    };
    channel.forget_host = [](const std::string& host) { deleteSRPPairingRecord(host, false); };
    handle_pair(state, message, label, &channel);
}

void handle_get_valueqd(conn_state* state, const Value& request, const std::optional<std::string>& label,
                        const common::Dictionary* entitlements, const PairingSession* session) {
    Value response = create_response("GetValueQD");
    auto answer = [&](const char* error) {
        if (error) set_response_error(true, __func__, response, error);
        send_response(state->conn, std::move(response));
    };
    if (!session || !state->store || !request.isDictionary()) {
        brockel_log("Invalid inputs.");
        return answer("GetProhibited");
    }
    brockel_log_extended("Request: %@", request);
    auto decrypted = doDecryptQDOneShotMessage(session, &request);
    if (!decrypted) {
        brockel_log("Failed to decrypt message.");
        return answer("MissingValue");
    }
    brockel_log_extended("Decrypted request: %@", *decrypted);
    const std::string* domainText = decrypted->stringAt("Domain");
    const std::string* keyText = decrypted->stringAt("Key");
    const Name domain = domainText ? Name(*domainText) : std::nullopt;
    const Name key = keyText ? Name(*keyText) : std::nullopt;
    Value payload{common::Dictionary{}};
    if (domainText) payload.set("Domain", *domainText);
    if (keyText) payload.set("Key", *keyText);
    if (domain) brockel_log_extended("%@ attempting to get [%@]:[%@]", label.value_or("BOGUS"), *domainText, keyText ? *keyText : "NULL");
    else brockel_log_extended("%@ attempting to get [%@]", label.value_or("BOGUS"), keyText ? *keyText : "NULL");

    std::string warning;
    std::optional<Value> value;
    if (domain && key) {
        if (*domain != kWirelessDomain || *key != "reset_adverts") return answer("GetProhibited");
        value = Value(reset_adverts(state->store));
    } else {
        if (key && !connection_can_get_key(state, domain, key, label, entitlements, &warning, true)) return answer("GetProhibited");
        if (!key && !domain && state->connection_type == kConnLocal)
            warning = "Attempting to get NULL/NULL. Please fetch explicit values!!!";
        value = data_ark_copy_with_conn_state(state, state->store, domain, key);
        if (value && !key && value->isDictionary()) {
            common::Dictionary whole = *value->dictionary();
            special_case_get_domain(state, domain, whole);
            common::Dictionary readable;
            for (auto& [entryKey, entryValue] : whole)
                if (connection_can_get_key(state, domain, entryKey, label, entitlements, nullptr, true))
                    readable.emplace(entryKey, std::move(entryValue));
            value = Value(std::move(readable));
        }
    }
    if (!value) return answer("MissingValue");
    payload.set("Value", std::move(*value));
    common::Bytes nonce;
    auto sealed = doEncryptQDOneShotMessage(session, &payload, &nonce);
    if (!sealed) return answer("InvalidResponse");
    response.set("Payload", std::move(*sealed));
    response.set("Nonce", std::move(nonce));
    if (!warning.empty()) {
        response.set("Warning", warning);
        brockel_log("Warning for %@ : %@", label.value_or("BOGUS"), warning);
    }
    brockel_log_extended("Response: %@", response);
    answer(nullptr);
}

bool advertise_wireless_pairing(conn_state* state) {
    if (!state || !state->store) {
        brockel_log("Invalid input.");
        return false;
    }
    return data_ark_set(state->store, kWirelessDomain, "EnableWifiPairing", Value(true)) == 0;
}

bool stop_advertising_wireless_pairing(conn_state* state) {
    if (!state || !state->store) {
        brockel_log("Invalid input.");
        return false;
    }
    return data_ark_remove(state->store, kWirelessDomain, "EnableWifiPairing") == 0;
}

void handle_enable_wireless_pairing(conn_state* state, const Value& request, const common::Dictionary* entitlements) {
    if (!state || !state->conn) {
        brockel_log("Invalid connection.");
        return;
    }
    Value response = create_response("EnableWirelessPairing");
    auto answer = [&](const char* error) {
        if (error) set_response_error(true, __func__, response, error);
        send_response(state->conn, std::move(response));
    };
    if (!state->store || !request.isDictionary()) {
        brockel_log("Invalid inputs.");
        return answer("InvalidResponse");
    }
    if (state->platform && state->platform->lock_state() == kLockStateNoPasscode) return answer("PasscodeRequired");
    const Value* options = request.find("Options");
    if (!options || !options->isBool()) {
        brockel_log("Invalid options.");
        return answer("GetProhibited");
    }
    if (!entitlements) {
        brockel_log("Invalid entitlements.");
        return answer("GetProhibited");
    }
    const bool enable = options->asBool() == true;
    if (enable ? !advertise_wireless_pairing(state) : !stop_advertising_wireless_pairing(state)) {
        brockel_log("%s", enable ? "Failed to enable wireless pairing." : "Failed to disable wireless pairing.");
        return answer("GetProhibited");
    }
    brockel_log("%s", enable ? "Wireless pairing enabled." : "Wireless pairing disabled.");
    answer(nullptr);
}

}  // namespace brockeld
