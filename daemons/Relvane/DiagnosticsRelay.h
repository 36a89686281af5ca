#pragma once
// Relvane, the diagnostics relay: a one-shot host-link service for one host connection. It
// answers battery, storage, Wi-Fi, display-port, device-property and driver-registry questions,
// and sleeps, shuts down, restarts or erases the device on request. Every fact and every power
// action is the device simulator's; nothing reaches the Linux machine.

#include <optional>

#include "common/value/Value.h"
#include "platform/alerts/AlertRequest.h"

namespace hostlink {
struct brockel_connection;
}

namespace relvane {

class DiagnosticsRelay {
public:
    static DiagnosticsRelay& shared();
    // Checks in and serves requests until "Goodbye", a failed receive or a power action.
    void run();

private:
    // False when the connection is to end.
    bool handle(const common::Value& request);
    bool sendResponse(const common::Value& response);
    // "Shutdown" or "Restart": the early reply, the goodbye exchange, then the action.
    void powerDown(const common::Value& request, common::Value response, bool restart);
    static void act(bool restart);
    static std::int32_t relaySleep();
    static int do_obliterate(const common::Value& request);

    hostlink::brockel_connection* connection_ = nullptr;
    std::optional<platform::alerts::AlertRequest> alert_;
};

}  // namespace relvane
