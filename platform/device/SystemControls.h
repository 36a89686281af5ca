#pragma once
// Controls of the device that have no hardware here, kept as profile properties of the
// simulator so any process of the root reads and sets them, and tests script them:
//   "AirplaneMode" (bool), set by the radios preferences without mirroring to the phone;
//   "BrightnessCurveLevel" (integer), set while a brightness transaction is held;
//   "BrightnessTransactionsRefused" (bool, a test's): no transaction is given;
//   "BatteryUsage" {"Status", "UsageTime", "StandbyTime", "Trusted", "PartiallyCharged"}: what
//   the home-screen battery-usage query answers (absent fields read as 0).

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "common/core/Result.h"

namespace platform::device {

inline constexpr const char* kAirplaneModeProperty = "AirplaneMode";
inline constexpr const char* kBrightnessCurveLevelProperty = "BrightnessCurveLevel";
inline constexpr const char* kBrightnessTransactionsRefusedProperty = "BrightnessTransactionsRefused";
inline constexpr const char* kBatteryUsageProperty = "BatteryUsage";

common::Result<void> setAirplaneModeWithoutMirroring(bool enabled);
bool airplaneMode();

// Held while the display's brightness curve is changed.
class BrightnessTransaction {
public:
    // None when the display refuses one.
    static std::optional<BrightnessTransaction> create();
    common::Result<void> setCurve(std::int64_t level) const;

private:
    BrightnessTransaction() = default;
};

struct BatteryUsageTimes {
    std::int32_t status = 0;
    float usageTime = 0;
    float standbyTime = 0;
    std::int32_t trusted = 0;
    std::int32_t partiallyCharged = 0;
};
BatteryUsageTimes batteryUsageTimes();

// Memory warnings as the kernel would send them to one process: a process that observes them
// raises a warning in its memory-pressure sources for each raiseMemoryWarning() aimed at it.
common::Result<void> observeMemoryWarnings();
common::Result<void> raiseMemoryWarning(pid_t pid);

}  // namespace platform::device
