#pragma once
// The request loop of one connection: read a request dictionary, classify it by "Request", run
// its handler, write one response; until Goodbye, something it cannot serve, or the socket
// closes. Local clients are admitted by the entitlements of their process.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace brockeld {

struct brockelconn;
struct brockel_platform;
struct data_ark;
class BrockelSRPState;

enum brockel_request {
    kRequestUnknown = 0, kRequestGoodbye, kRequestQueryType, kRequestGetValue, kRequestGetValueQD,
    kRequestSetValue, kRequestRemoveValue, kRequestPair, kRequestPairQD, kRequestUnpair, kRequestResetPairing,
    kRequestStartSession, kRequestStopSession, kRequestStartService, kRequestEnterRecovery, kRequestSaveValue,
    kRequestIsHostTrusted, kRequestEnableWirelessPairing, kRequestQDPairingCreate, kRequestQDPairingVerify,
};

inline constexpr std::string_view kBrockelType = "com.tamsor.mobile.brockel";

inline constexpr std::string_view kEntitlementAllowSaveValue = "com.tamsor.brockeld.allow-save-value";
inline constexpr std::string_view kEntitlementValueQuery = "com.tamsor.private.brockel.brockel_query";
inline constexpr std::string_view kEntitlementFinegrainedGet = "com.tamsor.private.brockel.finegrained-get";
inline constexpr std::string_view kEntitlementFinegrainedSet = "com.tamsor.private.brockel.finegrained-set";
inline constexpr std::string_view kEntitlementFinegrainedRemove = "com.tamsor.private.brockel.finegrained-remove";

struct conn_state {
    data_ark* store = nullptr;
    brockel_platform* platform = nullptr;
    int connection_type = 0;
    brockelconn* conn = nullptr;  // owned; freed at the end of handle_connection
    std::optional<common::Value> session_pair_record;
    std::optional<std::string> session_id;
    pid_t peer_pid = -1;
    std::optional<common::Bytes> pairing_challenge;
    std::shared_ptr<BrockelSRPState> srp_state;  // made at the first wireless pairing step
};

common::Value create_response(std::string_view request);
void set_response_error(bool log, const char* function, common::Value& response, std::string_view error);
// Sends (closing the connection when that fails), translating errors for older peers.
void send_response(brockelconn* conn, common::Value response);
int parse_message(const conn_state* state, const common::Value& message, const std::optional<std::string>& label);
// Runs the loop until the connection ends, then frees the connection record.
void handle_connection(conn_state* state, const std::optional<common::Dictionary>& entitlements);
bool entitled_for_value(const conn_state* state, const std::optional<std::string>& label,
                        const common::Dictionary* entitlements, std::optional<std::string_view> domain,
                        std::optional<std::string_view> key, int operation);

}  // namespace brockeld
