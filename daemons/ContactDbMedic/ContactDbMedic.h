#pragma once
// ContactDbMedic: a short-lived program that checks and repairs the legacy contacts database
// and links person records that belong together. Any message to its Mach service from an
// entitled sender asks for a pass; after a pass it waits up to 10 seconds for another request
// and exits when none comes. Single-threaded: the service port is served by the main run loop,
// and only while the loop runs (during check-in and while waiting after a pass).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/MachPort.h"

namespace dbmedic {

inline constexpr std::string_view kServiceName = "com.tamsor.ContactDbMedic";
// The one entitlement a sender needs for its message to count as a request.
inline constexpr std::string_view kClientEntitlement = "com.tamsor.ContactDbMedic.client";
inline constexpr std::string_view kAutolinkLimitKey = "ABAutolinkLimit";
inline constexpr std::string_view kAutolinkSleepSecondsKey = "ABAutolinkSleepSeconds";

class ContactDbMedic {
public:
    static ContactDbMedic& shared();
    // The whole program: check-in, passes while requests come, then the end. Always 0.
    int run();

private:
    ContactDbMedic() = default;
    // Checks the service in and takes the request that started the program.
    bool registerMachPort();
    void machMessageReceived(const platform::ipc::MachMessage& message);
    void pass(const std::string& directory);
    // Waits out the rest of 10 seconds after a pass; true when a request asks for another.
    bool waitForMoreWork();
    std::int64_t valueFromDefaults(std::string_view key, std::int64_t codedDefault, std::string_view name);

    platform::ipc::ReceivePort port_;
    // 1 while no request waits: set when a pass begins, cleared by each request.
    std::uint8_t haveWorkToDo_ = 1;
};

}  // namespace dbmedic
