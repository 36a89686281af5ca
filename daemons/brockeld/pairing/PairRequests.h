#pragma once
// Pair, Unpair and ResetPairing. Pair stores the pair record the host made for the device once
// the connection, the configuration-profile gate and (when it must) the wearer allowed it.
// The wireless PairQD runs the same flow with its request and response encrypted by the
// pairing session's channel.

#include <functional>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace brockeld {

struct conn_state;

// What the wireless pairing session lends the flow.
struct pair_channel {
    // The decrypted request; none when it cannot be decrypted.
    std::function<std::optional<common::Value>(const common::Value& request)> decrypt;
    // Sets "Payload" and "Nonce" on the response; false when it cannot encrypt.
    std::function<bool(const common::Value& payload, common::Value& response)> encrypt;
    // The device's unique identifier for the payload's "UDID".
    std::function<std::optional<std::string>()> udid;
    // Adds {"HostID": host} to the session's peer record / resets the host's peer record.
    std::function<bool(const std::string& host)> remember_host;
    std::function<void(const std::string& host)> forget_host;
};

// `channel` is given for PairQD only.
void handle_pair(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                 const pair_channel* channel);
void handle_unpair(conn_state* state, const common::Value& message, const std::optional<std::string>& label);
void handle_reset_pair(conn_state* state, const common::Value& message, const std::optional<std::string>& label,
                       const common::Dictionary* entitlements);

}  // namespace brockeld
