#pragma once
// What the connect and keep-alive messages tell the server about the device and its intervals.

#include <cstdint>
#include <optional>
#include <string>

namespace platform::device {
class Device;
}

namespace zepd {

struct KeepAliveMetadata {
    std::string carrier;
    std::string softwareVersion;
    std::string softwareBuild;
    std::string hardwareVersion;
    std::int32_t keepAliveInterval = 0;        // minutes
    std::int32_t delayedResponseInterval = 0;  // sent only when 1 or more

    // The device's facts as it reports them now: over cellular (`usingWWAN`) the carrier is the
    // cellular monitor's `networkCode` when it gives a non-empty one, else "Unknown"; otherwise
    // "WiFi". The versions come from the system version dictionary ("Unknown" when it cannot
    // be read), the hardware version from `hwVersion` or else the device's "hw.machine".
    static KeepAliveMetadata make(platform::device::Device& device, bool usingWWAN,
                                  const std::optional<std::string>& networkCode, std::int32_t keepAliveInterval,
                                  std::int32_t delayedResponseInterval,
                                  const std::optional<std::string>& hwVersion = std::nullopt);
};

// The device's "hw.machine" value: its product type; empty when it cannot be read.
std::string hardwareMachine(platform::device::Device& device);

}  // namespace zepd
