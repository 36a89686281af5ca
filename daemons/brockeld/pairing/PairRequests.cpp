#include "daemons/brockeld/pairing/PairRequests.h"

#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/DevicePlatform.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "daemons/brockeld/pairing/PairingPolicy.h"
#include "daemons/brockeld/pairing/TrustPrompts.h"
#include "daemons/brockeld/pairing/TrustState.h"
#include "daemons/brockeld/services/PairedPeers.h"

namespace brockeld {

namespace {

constexpr std::string_view kResetPairingEntitlement = "com.tamsor.private.brockel.reset-pairing";

bool hostConnection(int type) { return type == kConnUSB || type == kConnProxied; }

struct pair_outcome {
    std::optional<std::string> error;
    std::string log;
};

// The checks and the wearer's decision; none when the record may be stored.
pair_outcome decide(conn_state* state, const common::Value& request, bool wireless, bool extended,
                    common::Value& response) {
    const common::Value* record = request.find("PairRecord");
    if (!record || !record->isDictionary()) return {"MissingPairRecord", "Invalid pair record."};
    const common::Value* host_name_value = request.find("HostName");
    if (host_name_value && !host_name_value->isString()) return {"MissingValue", "Invalid host name."};
    const std::optional<std::string> host_name =
        host_name_value ? std::optional<std::string>(*host_name_value->string()) : std::nullopt;
    if (hostConnection(state->connection_type)) {
        const std::string* system = record->stringAt("SystemBUID");
        set_host_identifier(system ? std::optional<std::string>(*system) : std::nullopt);
    }
    if (!wireless && !hostConnection(state->connection_type))
        return {"PairingProhibitedOverThisConnection", "Pairing is prohibited over this connection."};

    bool skip_prompt = false, challenge_required = false;
    const common::Value* options = request.find("PairingOptions");
    const common::Bytes* pending = state->pairing_challenge ? &*state->pairing_challenge : nullptr;
    if (!tg_allow_pairing(options, state->store, pending, &skip_prompt, &challenge_required))
        return {extended ? "TGProtected" : "PasswordProtected", "Pairing refused by the configuration profile."};
    if (challenge_required) {
        state->pairing_challenge.reset();
        if (auto challenge = create_random_challenge(kPairingChallengeLength)) {
            state->pairing_challenge = *challenge;
            common::Value extendedResponse{common::Dictionary{}};
            extendedResponse.set("PairingChallenge", *challenge);
            response.set("ExtendedResponse", std::move(extendedResponse));
        } else {
            brockel_log_as("handle_pair", "Failed to create random challenge.");
        }
        return {extended ? "TGChallengeRequired" : "PasswordProtected", "A pairing challenge is required."};
    }
    if (skip_prompt) return {};
    // Without its shell the device cannot ask the wearer.
    if (!copyHasMirrel()) return {};

    const int lock = state->platform->lock_state();
    if (lock == 1 || lock == 2) {
        (void)ask_user_to_trust(state, host_name);
        return {"PasswordProtected", "The device is locked."};
    }
    if (lock == kLockStateNoPasscode && wireless)
        return {"PasscodeRequired", "Wireless pairing requires a passcode to be set."};
    if (lock != 0 && lock != kLockStateNoPasscode) {
        brockel_log_as("handle_pair", "Unknown lock state (%d), disallowing pairing.", lock);
        return {"PasswordProtected", "Unknown lock state."};
    }
    if (!isWelkoDoneYet(*state->platform)) return {};
    if (auto refused = ask_user_to_trust(state, host_name))
        return {extended ? *refused : std::string("PasswordProtected"), "The wearer has not allowed pairing."};
    return {};
}

}  // namespace

void handle_pair(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                 const pair_channel* channel) {
    const bool wireless = channel != nullptr;
    brockel_log_extended("Preparing to pair for %s %s.", label.value_or("BOGUS"), wireless ? "(wireless)" : "");
    auto response = create_response(wireless ? "PairQD" : "Pair");
    std::optional<std::string> remembered_host;
    auto fail = [&](std::string_view error, const std::string& why) {
        brockel_log_as("handle_pair", "Pair for %s failed %s: %s", label.value_or("BOGUS"), wireless ? "(wireless)" : "", why);
        response.erase("Payload");
        set_response_error(false, "handle_pair", response, error);
        if (remembered_host) {
            destroy_pair_record(*remembered_host);
            if (channel->forget_host) channel->forget_host(*remembered_host);
        }
        send_response(state->conn, std::move(response));
    };
    if (!message.isDictionary()) return fail("MissingValue", "Invalid message.");
    common::Value request = message;
    common::Value payload{common::Dictionary{}};
    if (wireless) {
        auto decrypted = channel->decrypt ? channel->decrypt(message) : std::nullopt;
        if (!decrypted || !decrypted->isDictionary()) return fail("MissingValue", "Failed to decrypt message.");
        request = std::move(*decrypted);
    }
    const common::Value* options = request.find("PairingOptions");
    const bool extended = options && options->isDictionary() && options->boolAt("ExtendedPairingErrors") == true;

    auto outcome = decide(state, request, wireless, extended, response);
    if (outcome.error) return fail(*outcome.error, outcome.log);

    const common::Value& record = *request.find("PairRecord");
    if (verify_pair_record(record) != 0) return fail("InvalidPairRecord", "Invalid pairing record.");
    if (wireless) {
        auto udid = channel->udid ? channel->udid() : std::nullopt;
        if (!udid) return fail("MissingValue", "Failed to query udid.");
        payload.set("UDID", *udid);
        if (!channel->encrypt || !channel->encrypt(payload, response)) return fail("InvalidResponse", "Failed to encrypt response.");
    }
    if (store_pair_record(state->store, record) != 0) return fail("SavePairRecordFailed", "Failed to store pairing record.");
    if (wireless) {
        const std::string* host = record.stringAt("HostID");
        if (!host) return fail("InvalidResponse", "Missing host ID.");
        remembered_host = *host;
        if (!channel->remember_host || !channel->remember_host(*host))
            return fail("InvalidResponse", "Failed to update SRP pairing record.");
    }
    set_trusted_host(state->store, true);
    close_prompts();
    if (wireless) data_ark_set(state->store, "com.tamsor.mobile.wireless_brockel", "EnableWifiDebugging", common::Value(true));
    brockel_log("Pair for %s succeeded %s.", label.value_or("BOGUS"), wireless ? "(wireless)" : "");
    send_response(state->conn, std::move(response));
}

void handle_unpair(conn_state* state, const common::Value& message, const std::optional<std::string>& label) {
    brockel_log_extended("Preparing to unpair for %s.", label.value_or("unknown"));
    auto response = create_response("Unpair");
    const char* function = "handle_unpair";
    auto answer = [&](const char* log, std::string_view error) {
        brockel_log_as(function, "%s", log);
        set_response_error(true, function, response, error);
        send_response(state->conn, std::move(response));
    };
    if (!message.isDictionary()) return answer("Invalid message.", "MissingValue");
    const common::Value* record = message.find("PairRecord");
    if (!record || !record->isDictionary()) return answer("Request missing pair record.", "MissingPairRecord");
    const std::string* host = record->stringAt("HostID");
    if (!host) return answer("Request missing host id.", "MissingHostID");
    if (!load_pair_record(*host)) return answer(("Failed to load pair record for " + *host + ".").c_str(), "InvalidHostID");
    const int type = state->connection_type;
    if (type != kConnUSB && type != kConnProxied && type != kConnNetwork)
        return answer("Invalid connection type for unpairing.", "InvalidConnection");
    destroy_pair_record(*host);
    destroy_escrow_record(*host);
    // A host paired by PIN would otherwise keep its wireless access.
    deleteSRPPairingRecord(*host, false);
    set_trusted_host(state->store, false);
    send_response(state->conn, std::move(response));
}

void handle_reset_pair(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                       const common::Dictionary* entitlements) {
    brockel_log_extended("Preparing to reset pairing for %s.", label.value_or("unknown"));
    auto response = create_response("ResetPairing");
    bool entitled = false;
    if (state->connection_type == kConnLocal && entitlements) {
        auto it = entitlements->find(kResetPairingEntitlement);
        entitled = it != entitlements->end() && it->second.asBool() == true;
    }
    const auto full = message.boolAt("FullReset");
    if (!entitled) {
        set_response_error(true, "handle_reset_pair", response, "RemoveProhibited");
    } else if (!full) {
        set_response_error(true, "handle_reset_pair", response, "MissingValue");
    } else {
        destroy_all_pair_records(*full);
        destroy_all_escrow_records();
        _pairing_keypair_worker(true);
    }
    send_response(state->conn, std::move(response));
}

}  // namespace brockeld
