#include "daemons/brockeld/services/WakeOnWireless.h"

#include <cstdlib>
#include <memory>

#include "common/core/Time.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/services/NetworkPresence.h"
#include "platform/device/Device.h"

namespace brockeld {

namespace {

constexpr const char* kCheck = "_did_wake_for_wifi_wake_packet";
constexpr const char* kCallback = "_sleep_wake_notification_callback";
constexpr std::size_t kMinimumFrameBytes = 116;
constexpr std::uint8_t kUdp = 17;

unsigned word(const common::Bytes& frame, std::size_t at) { return (unsigned(frame[at]) << 8) | frame[at + 1]; }

// Where the pattern starts, or none for a frame of another kind.
std::optional<std::size_t> patternOffset(const common::Bytes& frame) {
    switch (const unsigned etherType = word(frame, 12)) {
    case 0x86DD:
        if (frame[20] != kUdp) {
            brockel_log_as(kCheck, "Unrecognized IPv6 protocol 0x%02X", unsigned(frame[20]));
            return std::nullopt;
        }
        return 68;
    case 0x0842:
        return 20;
    case 0x0800:
        if (frame[23] != kUdp) {
            brockel_log_as(kCheck, "Unrecognized IPv4 protocol 0x%02X", unsigned(frame[23]));
            return std::nullopt;
        }
        return 14 + 4 * (frame[14] & 0x0F) + 8 + 6;
    default:
        brockel_log_as(kCheck, "Unrecognized etherType 0x%04X", etherType);
        return std::nullopt;
    }
}

bool switchOn(data_ark* store, const char* key) { return data_ark_get_int(store, kWirelessDomain, key) != 0; }

}  // namespace

common::Bytes wake_packet_pattern(const common::Bytes& wifi_address) {
    common::Bytes pattern;
    for (std::size_t i = 0; i < kWakePatternBytes / 6; ++i) pattern.insert(pattern.end(), wifi_address.begin(), wifi_address.end());
    return pattern;
}

bool wake_frame_carries_pattern(const common::Bytes& frame, const common::Bytes& pattern) {
    if (frame.size() < kMinimumFrameBytes) {
        brockel_log_as(kCheck, "Packet is too short.");
        return false;
    }
    const auto offset = patternOffset(frame);
    if (!offset) return false;
    if (*offset + kWakePatternBytes > frame.size()) {
        brockel_log_as(kCheck, "Payload underrun.");
        return false;
    }
    if (pattern.size() != kWakePatternBytes ||
        !std::equal(pattern.begin(), pattern.end(), frame.begin() + static_cast<std::ptrdiff_t>(*offset))) {
        brockel_log_as(kCheck, "Not a WOL packet.");
        return false;
    }
    return true;
}

std::optional<std::uint64_t> WakePacketCheck::run(brockel_platform& platform, std::int64_t now_ms) {
    brockel_log_extended_as(kCheck, "Current time since boot: %lld.", static_cast<long long>(now_ms));
    if (!pattern_) {
        const auto address = platform.copy_property("WifiAddressData");
        if (!address || !address->data() || address->data()->size() != 6) {
            brockel_log_as(kCheck, "Failed to query %s.", "WifiAddressData");
            return std::nullopt;
        }
        pattern_ = wake_packet_pattern(*address->data());
    }
    const auto drivers = platform.match_services(kWifiDriverClass);
    if (drivers.empty()) {
        brockel_log_as(kCheck, "Failed to get matching service.");
        return std::nullopt;
    }
    const common::Value* properties = drivers.front().find("Properties");
    const common::Value* params = properties ? properties->find(kWakeUpParamsKey) : nullptr;
    if (!params || !params->isDictionary()) {
        brockel_log_as(kCheck, "IORegistryEntryCreateCFProperty failed for %s.", std::string(kWakeUpParamsKey));
        return std::nullopt;
    }
    brockel_log_extended_as(kCheck, "TAMSOR80211_REGKEY_WOW_WAKEUP_PARAMS: %@", *params);
    const common::Value* frame = params->find(kWakeUpDataKey);
    if (!frame || !frame->data()) {
        brockel_log_as(kCheck, "Failed to query %s.", std::string(kWakeUpDataKey));
        return std::nullopt;
    }
    if (!wake_frame_carries_pattern(*frame->data(), *pattern_)) return std::nullopt;

    const common::Value* stamp = params->find(kWakeUpTimeStampKey);
    if (!stamp) {
        brockel_log_as(kCheck, "Failed to query %s.", std::string(kWakeUpTimeStampKey));
        return std::nullopt;
    }
    const auto wake = stamp->asInt64();
    if (!wake) {
        brockel_log_as(kCheck, "Failed to convert to integer.");
        return std::nullopt;
    }
    if (*wake == lastWake_) {
        brockel_log_as(kCheck, "Wake time did not change: %lld", static_cast<long long>(*wake));
        return std::nullopt;
    }
    if (lastWake_ == 0) brockel_log_as(kCheck, "note the time for future reference: %lld", static_cast<long long>(*wake));
    else brockel_log_as(kCheck, "New Wake time: %lld", static_cast<long long>(*wake));
    lastWake_ = *wake;
    brockel_log_extended_as(kCheck, "Wake time since boot: %lld.", static_cast<long long>(*wake));
    const std::int64_t difference = std::llabs(now_ms - *wake);
    brockel_log_as(kCheck, "Wake time difference: %lld.", static_cast<long long>(difference));
    if (difference >= kWakeWindowMs) return std::nullopt;

    const auto& bytes = *frame->data();
    brockel_log_as(kCheck, "waker was: %02x:%02x:%02x:%02x:%02x:%02x", unsigned(bytes[6]), unsigned(bytes[7]),
                   unsigned(bytes[8]), unsigned(bytes[9]), unsigned(bytes[10]), unsigned(bytes[11]));
    brockel_log_extended_as(kCheck, "taking 30 second power assertion");
    auto assertion = platform.create_power_assertion(std::string(kWakeAssertionType), std::string(kWakeAssertionName));
    if (!assertion) {
        brockel_log_as(kCheck, "IOPMAssertionCreateWithDescription failed with %d", -1);
        return std::nullopt;
    }
    brockel_log_extended_as(kCheck, "Got power assertion %u.", static_cast<unsigned>(*assertion));
    return assertion;
}

void _sleep_wake_notification_callback(WakePacketCheck& check, data_ark* store, brockel_platform& platform,
                                       platform::device::PowerMessage message) {
    using platform::device::PowerMessage;
    switch (message) {
    case PowerMessage::CanSystemSleep:
        brockel_log_extended_as(kCallback, "Power notification: kIOMessageCanSystemSleep");
        return;
    case PowerMessage::SystemWillSleep:
        brockel_log_extended_as(kCallback, "Power notification: kIOMessageSystemWillSleep");
        dns_unregister(true, true);
        return;
    case PowerMessage::SystemWillNotSleep:
        brockel_log_extended_as(kCallback, "Power notification: kIOMessageSystemWillNotSleep");
        return;
    case PowerMessage::SystemHasPoweredOn: {
        brockel_log_extended_as(kCallback, "Power notification: kIOMessageSystemHasPoweredOn (Wake Reason - %s)", "wake");
        // The sleep cancelled the syncing registration; the string it had is kept for this.
        const auto service = last_service_string();
        const bool syncing =
            service && (switchOn(store, "EnableWifiDebugging") || switchOn(store, "EnableWifiConnections"));
        const bool pairing = switchOn(store, "EnableWifiPairing");
        if (syncing || pairing) dns_register(store, service, syncing, pairing);
        const auto nowMs = static_cast<std::int64_t>(common::uptimeNanos() / 1'000'000'000) * 1000;
        if (auto assertion = check.run(platform, nowMs)) {
            platform::Queue::main().after(kWakeAssertionHold, [&platform, id = *assertion] {
                brockel_log_extended_as(kCheck, "Releasing power assertion %u.", static_cast<unsigned>(id));
                platform.release_power_assertion(id);
            });
        }
        return;
    }
    }
    brockel_log_as(kCallback, "Unknown power notification: %d", static_cast<int>(message));
}

void wake_on_wireless_start(platform::device::Device& device, data_ark* store, brockel_platform& platform) {
    auto check = std::make_shared<WakePacketCheck>();
    // The device and the platform live for the whole process.
    network_presence_power_install([&device, check, store, &platform] {
        return device.registerForSleep(
            platform::Queue::main(),
            [check, store, &platform](platform::device::PowerMessage message, platform::device::PowerAnswer answer) {
                _sleep_wake_notification_callback(*check, store, platform, message);
                if (answer) std::move(answer)(true);
            });
    });
    dns_register_power();
}

}  // namespace brockeld
