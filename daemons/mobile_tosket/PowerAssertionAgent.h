#pragma once
// mobile_tosket: keeps the device from idle sleep while a host asks. It listens on its own
// service name for brockeld's start messages; each one is a host connection taken over with
// the secure check-in, which sends one request naming an assertion and a time limit. The
// assertion is held until the host speaks or closes, or the limit passes.

#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/ipc/Listener.h"

namespace platform::ipc {
class Message;
}

namespace tosket {

inline constexpr std::string_view kServiceName = "com.tamsor.mobile.tosket";

// A valid request, or the code of the error reply.
struct AssertionRequest {
    std::string type;  // what is created: always "PreventUserIdleSystemSleep"
    std::string name;
    std::optional<std::string> details;
    double timeout = 0;  // seconds
};

class PowerAssertionAgent {
public:
    static PowerAssertionAgent& shared();
    // Listens on kServiceName; false when the name cannot be taken.
    bool start();
    // One start message: checks the host in and serves its one request (blocking the worker
    // only for the check-in; the wait is a read source and a timer).
    void handleStartMessage(const platform::ipc::Message& message);

private:
    platform::ipc::Listener listener_;
};

}  // namespace tosket
