#include "daemons/brockeld/pairing/Sessions.h"

#include <algorithm>

#include "common/core/Time.h"
#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/HostConnection.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/PairingExpiry.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "daemons/brockeld/pairing/SessionTls.h"
#include "daemons/brockeld/pairing/TrustState.h"

namespace brockeld {

namespace {

constexpr std::string_view kIsHostTrustedEntitlement = "com.tamsor.private.brockel.is-host-trusted";

void refuse(conn_state* state, common::Value response, const char* log, std::string_view error) {
    brockel_log_as("handle_start_session", "%s", log);
    set_response_error(true, "handle_start_session", response, error);
    send_response(state->conn, std::move(response));
}

// After the reply the host is in the handshake: a failure can only close the connection.
void fail_after_reply(conn_state* state, const char* log) {
    brockel_log_as("handle_start_session", "%s", log);
    brockelconn_close(state->conn);
}

bool may_ask_host_trust(const common::Dictionary* entitlements, const std::string& client) {
    if (!entitlements) return false;
    if (auto it = entitlements->find(kEntitlementValueQuery); it != entitlements->end() && it->second.asBool() == true)
        return true;
    auto it = entitlements->find(kIsHostTrustedEntitlement);
    if (it == entitlements->end() || !it->second.isArray()) return false;
    const auto& names = *it->second.array();
    return std::any_of(names.begin(), names.end(), [&](const common::Value& v) { return v.string() && *v.string() == client; });
}

}  // namespace

void handle_start_session(conn_state* state, const common::Value& message) {
    auto response = create_response("StartSession");
    const double now = common::nowUnix();
    if (!message.isDictionary()) return refuse(state, std::move(response), "Invalid message.", "InvalidHostID");
    if (state->session_id) return refuse(state, std::move(response), "Session already active.", "SessionActive");
    const std::string* host_id = message.stringAt("HostID");
    if (!host_id) return refuse(state, std::move(response), "Invalid host id.", "MissingHostID");
    // The lookup sweeps expired hosts first, so an expired record is gone by the load.
    double last_paired = 0;
    const bool dated = get_last_paired_date(*host_id, &last_paired);
    auto record = load_pair_record(*host_id);
    if (!record) {
        brockel_log("No pairing record for %s.", *host_id);
        return refuse(state, std::move(response), "No pairing record.", "InvalidHostID");
    }
    if (dated && now - last_paired > kPairingExpirySeconds) {
        brockel_log("Expired pairing record for %s.", *host_id);
        remove_pairing_info_for_host(*host_id);
        return refuse(state, std::move(response), "Expired pairing record.", "InvalidHostID");
    }
    const std::string session_id = common::Uuid::random().string();
    response.set("SessionID", session_id);
    response.set("EnableSessionSSL", true);
    send_response(state->conn, std::move(response));
    if (brockelconn_get_socket(state->conn) == -1) return;

    const common::Bytes* certificate = record->dataAt("DeviceCertificate");
    if (!certificate) return fail_after_reply(state, "Invalid certificate.");
    auto key = copy_pairing_private_key();
    if (!key) return fail_after_reply(state, "Invalid private key.");
    const common::Bytes* root = record->dataAt("RootCertificate");
    if (!root) return fail_after_reply(state, "Invalid root certificate.");
    auto handshake = brockel_tls_handshake::prepare(state->conn, *certificate, *key, *root);
    if (!handshake) return fail_after_reply(state, "Failed to enable SSL.");
    // The host shakes hands once it has the reply; the connection runs the handshake as its
    // socket allows, and the session begins when TLS is on.
    brockel_start_tls(state, std::move(handshake),
                      [state, host_id = *host_id, session_id, record = std::move(*record), dated, last_paired,
                       now](bool on) mutable {
                          if (!on) return fail_after_reply(state, "Failed to enable SSL.");
                          if ((!dated || now - last_paired > kPairingRefreshSeconds) && !set_last_paired_date(host_id, now))
                              return fail_after_reply(state, "Failed to update pair record timestamp.");
                          const std::string* system = record.stringAt("SystemBUID");
                          const std::optional<std::string> system_buid =
                              system ? std::optional<std::string>(*system) : std::nullopt;
                          state->session_pair_record = std::move(record);
                          state->session_id = session_id;
                          if (state->connection_type == kConnUSB || state->connection_type == kConnProxied) {
                              set_trusted_host(state->store, true);
                              set_host_identifier(system_buid);
                          }
                      });
}

void handle_stop_session(conn_state* state, const common::Value& message) {
    auto response = create_response("StopSession");
    const char* function = "handle_stop_session";
    if (!message.isDictionary()) {
        brockel_log("hinky message");
        set_response_error(true, function, response, "SessionInactive");
    } else if (!state->session_id) {
        set_response_error(true, function, response, "SessionInactive");
    } else if (const std::string* id = message.stringAt("SessionID"); !id) {
        set_response_error(true, function, response, "MissingSessionID");
    } else if (*id != *state->session_id) {
        set_response_error(true, function, response, "InvalidSessionID");
    } else {
        // TLS stays on until the host ends it; the framing then goes on in plain text.
        state->session_id.reset();
        state->session_pair_record.reset();
    }
    send_response(state->conn, std::move(response));
}

void handle_enter_recovery(conn_state* state) {
    auto response = create_response("EnterRecovery");
    const int type = state->connection_type;
    if (type == kConnNetwork && !state->session_id) {
        brockel_log("Must be within a session to enter recovery mode via WiFi");
        set_response_error(true, __func__, response, "SessionInactive");
        send_response(state->conn, std::move(response));
        return;
    }
    send_response(state->conn, std::move(response));
    if (type != kConnUSB && type != kConnNetwork) return;
    brockel_log("Rebooting the device into recovery mode.");
    if (const auto& recover = pairing_env().enter_recovery) recover();
}

void handle_is_host_trusted(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                            const common::Dictionary* entitlements) {
    (void)label;
    auto response = create_response("IsHostTrusted");
    const char* function = "handle_is_host_trusted";
    const std::string* client = message.stringAt("Client");
    const common::Value* options = message.find("Options");
    if (state->connection_type != kConnLocal) {
        set_response_error(true, function, response, "GetProhibited");
    } else if (!client) {
        set_response_error(true, function, response, "MissingKey");
    } else if (options && !options->isDictionary()) {
        set_response_error(true, function, response, "InvalidResponse");
    } else if (!may_ask_host_trust(entitlements, *client)) {
        set_response_error(true, function, response, "GetProhibited");
    } else {
        std::string error;
        if (is_host_trusted(state, *client, options, &error)) {
            brockel_log_extended("Host client %s is trusted.", *client);
        } else {
            brockel_log_extended("Host client %s is not trusted.", *client);
            set_response_error(true, function, response, error.empty() ? "InvalidResponse" : error);
        }
    }
    send_response(state->conn, std::move(response));
}

void end_session_without_tls(conn_state* state) {
    if (!state->conn || !state->conn->tls_ended) return;
    state->conn->tls_ended = false;
    if (!state->session_id) return;
    brockel_log("The host ended TLS; ending its session.");
    state->session_id.reset();
    state->session_pair_record.reset();
}

}  // namespace brockeld
