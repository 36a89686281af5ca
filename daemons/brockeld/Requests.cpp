#include "daemons/brockeld/Requests.h"

#include <algorithm>
#include <array>
#include <utility>

#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelErrors.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/ValueRequests.h"
#include "daemons/brockeld/services/StartService.h"
#include "daemons/brockeld/services/WirelessPairing.h"
#include "daemons/brockeld/pairing/PairRequests.h"
#include "daemons/brockeld/pairing/Sessions.h"

namespace brockeld {

namespace {

constexpr std::array<std::pair<std::string_view, brockel_request>, 19> kRequestNames = {{
    {"Goodbye", kRequestGoodbye},
    {"QueryType", kRequestQueryType},
    {"GetValue", kRequestGetValue},
    {"GetValueQD", kRequestGetValueQD},
    {"SetValue", kRequestSetValue},
    {"RemoveValue", kRequestRemoveValue},
    {"Pair", kRequestPair},
    {"PairQD", kRequestPairQD},
    {"Unpair", kRequestUnpair},
    {"ResetPairing", kRequestResetPairing},
    {"StartSession", kRequestStartSession},
    {"StopSession", kRequestStopSession},
    {"StartService", kRequestStartService},
    {"EnterRecovery", kRequestEnterRecovery},
    {"SaveValue", kRequestSaveValue},
    {"IsHostTrusted", kRequestIsHostTrusted},
    {"EnableWirelessPairing", kRequestEnableWirelessPairing},
    {"QDPairingCreate", kRequestQDPairingCreate},
    {"QDPairingVerify", kRequestQDPairingVerify},
}};

constexpr std::array<int, 7> kRequestsRefusedToLocalClients = {
    kRequestQueryType,     kRequestPair,       kRequestPairQD,       kRequestStartSession,
    kRequestStopSession,   kRequestStartService, kRequestEnterRecovery,
};

const char* operationEntitlement(int operation) {
    switch (operation) {
    case kRequestGetValue:
    case kRequestGetValueQD: return kEntitlementFinegrainedGet.data();
    case kRequestSetValue: return kEntitlementFinegrainedSet.data();
    case kRequestRemoveValue: return kEntitlementFinegrainedRemove.data();
    default: return nullptr;
    }
}

}  // namespace

common::Value create_response(std::string_view request) {
    common::Value response{common::Dictionary{}};
    response.set("Request", std::string(request));
    return response;
}

void set_response_error(bool log, const char* function, common::Value& response, std::string_view error) {
    response.set("Error", std::string(error));
    if (log) brockel_log("%s %s", function ? function : " ", std::string(error));
}

void send_response(brockelconn* conn, common::Value response) {
    if (brockelconn_get_protocol_version(conn) < 2) {
        if (const std::string* error = response.stringAt("Error"))
            response.set("Error", std::string(error_for_older_peer(*error)));
    }
    if (brockelconn_send_message(conn, response) != 0) brockelconn_close(conn);
}

int parse_message(const conn_state* state, const common::Value& message, const std::optional<std::string>& label) {
    const std::string* request = message.stringAt("Request");
    if (!request) return kRequestUnknown;
    const auto named = std::find_if(kRequestNames.begin(), kRequestNames.end(),
                                    [&](const auto& entry) { return entry.first == *request; });
    if (named == kRequestNames.end()) {
        brockel_log("Unsupported request: %s", *request);
        return kRequestUnknown;
    }
    const int code = named->second;
    if (state->connection_type == kConnLocal &&
        std::find(kRequestsRefusedToLocalClients.begin(), kRequestsRefusedToLocalClients.end(), code) !=
            kRequestsRefusedToLocalClients.end()) {
        brockel_log("Client '%s' made improper request type %d, setting to unknown.", label.value_or("unknown"), code);
        return kRequestUnknown;
    }
    return code;
}

bool entitled_for_value(const conn_state* state, const std::optional<std::string>& label,
                        const common::Dictionary* entitlements, std::optional<std::string_view> domain,
                        std::optional<std::string_view> key, int operation) {
    if (state->connection_type != kConnLocal) return true;
    if (!entitlements) return false;
    // The whole-store right counts only as a plain true, for the client that names itself for it.
    if (auto it = entitlements->find(kEntitlementValueQuery);
        it != entitlements->end() && it->second.asBool() == true && label == "brockel_query")
        return true;
    const char* entitlement = operationEntitlement(operation);
    if (!entitlement) return false;
    auto it = entitlements->find(std::string_view(entitlement));
    if (it == entitlements->end() || !it->second.isArray()) return false;
    const std::string entry = std::string(domain.value_or("NULL")) + "/" + std::string(key.value_or("NULL"));
    const auto& allowed = *it->second.array();
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const common::Value& v) { return v.string() && *v.string() == entry; });
}

bool handle_request(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                    const common::Dictionary* rights, bool allow_save_value) {
    const int code = parse_message(state, message, label);
    switch (code) {
    case kRequestGoodbye:
        send_response(state->conn, create_response("Goodbye"));
        return false;
    case kRequestQueryType: {
        auto response = create_response("QueryType");
        response.set("Type", std::string(kBrockelType));
        send_response(state->conn, std::move(response));
        return true;
    }
    case kRequestGetValue: handle_get_value(state, message, label, rights); return true;
    case kRequestSetValue: handle_set_value(state, message, label, rights); return true;
    case kRequestRemoveValue: handle_remove_value(state, message, label, rights); return true;
    case kRequestSaveValue:
        handle_set_value(state, message, label, rights);
        if (!allow_save_value) brockel_log("but you didn't know the secret handshake");
        else if (data_ark_dirty(state->store)) data_ark_store(state->store);
        return true;
    case kRequestPair: handle_pair(state, message, label, nullptr); return true;
    case kRequestPairQD:
        if (wireless_pairing_allowed(state)) handle_pairqd(state, message, label, brockel_srp_state(state)->pairingSession());
        else handle_pair(state, message, label, nullptr);
        return true;
    case kRequestUnpair: handle_unpair(state, message, label); return true;
    case kRequestResetPairing: handle_reset_pair(state, message, label, rights); return true;
    case kRequestStartSession: handle_start_session(state, message); return true;
    case kRequestStopSession: handle_stop_session(state, message); return true;
    case kRequestEnterRecovery: handle_enter_recovery(state); return true;
    case kRequestIsHostTrusted: handle_is_host_trusted(state, message, label, rights); return true;
    case kRequestStartService: handle_start_service(state, message, label); return true;
    case kRequestQDPairingCreate:
    case kRequestQDPairingVerify:
        handle_qdpairingdriver(code == kRequestQDPairingCreate, state, brockel_srp_state(state), &message);
        return true;
    case kRequestGetValueQD:
        handle_get_valueqd(state, message, label, rights, brockel_srp_state(state)->pairingSession().get());
        return true;
    case kRequestEnableWirelessPairing: handle_enable_wireless_pairing(state, message, rights); return true;
    case kRequestUnknown: return false;
    default:
        // Every code parse_message returns is served above; a new one without a handler ends here.
        brockel_log("Request %d has no handler.", code);
        return false;
    }
}

void end_of_connection(conn_state* state) {
    if (data_ark_dirty(state->store)) data_ark_store(state->store);
    if (state->session_id) {
        brockelconn_disable_ssl(state->conn);
        state->session_id.reset();
        state->session_pair_record.reset();
    }
    state->pairing_challenge.reset();
    brockelconn_close(state->conn);
    brockelconn_free(state->conn);
    state->conn = nullptr;
}


}  // namespace brockeld
