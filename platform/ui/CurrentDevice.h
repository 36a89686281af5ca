#pragma once
// The device as apps see it: its screen variant and its battery (from the simulated device's
// power source, followed while monitoring is on). Battery changes post the two notifications on
// the process's notification centre, on the main queue.

#include <optional>

#include "platform/device/Device.h"

namespace platform::ui {

inline constexpr const char* kBatteryStateDidChangeNotification = "com.tamsor.ui.device.battery-state-changed";
inline constexpr const char* kBatteryLevelDidChangeNotification = "com.tamsor.ui.device.battery-level-changed";

enum class BatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

class CurrentDevice {
public:
    static CurrentDevice& current();

    // The screen variant (Screen.h).
    unsigned deviceVariant() const;

    bool isBatteryMonitoringEnabled() const { return monitoring_; }
    void setBatteryMonitoringEnabled(bool enabled);
    // -1 and Unknown while monitoring is off or the power source cannot be read.
    double batteryLevel() const;
    BatteryState batteryState() const;
    // Tests: a battery reading in place of the device's (none: the device's again); posts.
    void setBatteryForTesting(std::optional<std::pair<double, BatteryState>> battery);

private:
    CurrentDevice() = default;
    void read();

    bool monitoring_ = false;
    double level_ = -1;
    BatteryState state_ = BatteryState::Unknown;
    std::optional<std::pair<double, BatteryState>> forced_;
    device::Observation observation_;
};

}  // namespace platform::ui
