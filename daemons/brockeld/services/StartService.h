#pragma once
// StartService: a host asks for a host-link service by name; brockeld checks that this
// connection may start it, opens a fresh listening socket for the host (loopback for USB and
// proxied hosts, the interface a network host came in on), starts the service through the
// launch service with a start message carrying that socket and a check-in dictionary, and tells
// the host the port. The service takes it from there; brockeld keeps only the connection to the
// service, whose end releases an instance reservation.

#include <functional>
#include <optional>
#include <string>

#include "common/value/Value.h"

namespace brockeld {

struct conn_state;

inline constexpr std::string_view kServiceLogPath = "/private/var/logs/brockel_service.log";
inline constexpr off_t kServiceLogRotationBytes = 524288;

// What service start asks of the device; start-up wires it to the device, tests replace it.
struct start_service_environment {
    // Whether the wearer has unlocked the device since it booted.
    std::function<bool()> unlocked_since_boot;
};
void start_service_environment_install(start_service_environment environment);

void handle_start_service(conn_state* state, const common::Value& message, const std::optional<std::string>& label);

// The peer's address as text; `is_ipv6` tells its family. None for other families.
std::optional<std::string> createIPString(int socket, bool* is_ipv6);

}  // namespace brockeld
