#pragma once
// The requests of one connection: each request dictionary is classified by "Request" and its
// handler writes one response; the connection ends after Goodbye, something it cannot serve,
// or a closed socket. Local clients are admitted by the entitlements of their process.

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
class host_connection;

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
    host_connection* connection = nullptr;       // what serves it, when served (HostConnection.h)
};

common::Value create_response(std::string_view request);
void set_response_error(bool log, const char* function, common::Value& response, std::string_view error);
// Sends (closing the connection when that fails), translating errors for older peers.
void send_response(brockelconn* conn, common::Value response);
int parse_message(const conn_state* state, const common::Value& message, const std::optional<std::string>& label);
// Runs one request's handler; false when the connection ends after it.
bool handle_request(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                    const common::Dictionary* entitlements, bool allow_save_value);
// Saves what the connection changed, ends its session and frees its record.
void end_of_connection(conn_state* state);
bool entitled_for_value(const conn_state* state, const std::optional<std::string>& label,
                        const common::Dictionary* entitlements, std::optional<std::string_view> domain,
                        std::optional<std::string_view> key, int operation);

}  // namespace brockeld
