#pragma once
// Sessions: a paired host starts one with its pair record and both ends switch the connection
// to TLS with mutual certificates; StopSession ends it. A session exists exactly while
// conn_state holds `session_id` and `session_pair_record`; the TLS state is the connection
// record's (brockelconn_is_ssl). The session also ends when the host ends TLS without
// StopSession, so plain-text requests never ride an authenticated session.
// Also the whole-device and trust-query requests EnterRecovery and IsHostTrusted.

#include <optional>
#include <string>

#include "common/value/Value.h"

namespace brockeld {

struct conn_state;

void handle_start_session(conn_state* state, const common::Value& message);
void handle_stop_session(conn_state* state, const common::Value& message);
void handle_enter_recovery(conn_state* state);
void handle_is_host_trusted(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                            const common::Dictionary* entitlements);

// Drops the session when its TLS has ended; the request loop calls it before each request.
void end_session_without_tls(conn_state* state);

}  // namespace brockeld
