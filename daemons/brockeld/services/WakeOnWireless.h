#pragma once
// A host on the network may wake the device with a wake packet: a frame carrying the device's
// Wi-Fi address 16 times. After a wake brockeld makes its network registrations again and, when
// the Wi-Fi chip's last wake frame is such a packet stamped less than 2 s ago, keeps the device
// awake for 30 s so the host's sync can begin.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/value/Value.h"

namespace platform::device {
class Device;
enum class PowerMessage;
}

namespace brockeld {

struct brockel_platform;
struct data_ark;

inline constexpr std::string_view kWifiDriverClass = "TamsorBCMWLANCore";
inline constexpr std::string_view kWakeUpParamsKey = "IO80211InterfaceWoWWakeUpParams";
inline constexpr std::string_view kWakeUpDataKey = "IO80211InterfaceWoWWakeUpData";
inline constexpr std::string_view kWakeUpTimeStampKey = "IO80211InterfaceWoWWakeUpTimeStamp";
inline constexpr std::string_view kWakeAssertionType = "PreventUserIdleSystemSleep";
inline constexpr std::string_view kWakeAssertionName = "com.tamsor.mobile.brockeld.wake-on-wlan";
inline constexpr std::chrono::seconds kWakeAssertionHold{30};
inline constexpr std::int64_t kWakeWindowMs = 2000;
inline constexpr std::size_t kWakePatternBytes = 96;

// The device's 6-byte address 16 times.
common::Bytes wake_packet_pattern(const common::Bytes& wifi_address);
// Whether the frame carries the pattern where its EtherType places it (each refusal logged).
bool wake_frame_carries_pattern(const common::Bytes& frame, const common::Bytes& pattern);

// The wake-packet check with the last wake time it has seen.
class WakePacketCheck {
public:
    // The assertion taken for a fresh wake packet, or none. `now_ms`: milliseconds since boot.
    std::optional<std::uint64_t> run(brockel_platform& platform, std::int64_t now_ms);

private:
    std::optional<common::Bytes> pattern_;
    std::int64_t lastWake_ = 0;
};

// The system-power handler: cancels the network registrations before sleep, makes them again
// after a wake and runs the wake-packet check, releasing its assertion 30 s later on the main
// queue.
void _sleep_wake_notification_callback(WakePacketCheck& check, data_ark* store, brockel_platform& platform,
                                       platform::device::PowerMessage message);

// Gives the network presence's power registration the handler above for the device's power
// messages, and makes that registration now, so brockeld follows sleep and wake from start. It
// lasts until the presence cancels it.
void wake_on_wireless_start(platform::device::Device& device, data_ark* store, brockel_platform& platform);

}  // namespace brockeld
