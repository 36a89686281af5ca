#include "platform/device/SystemControls.h"

#include <unistd.h>

#include "platform/device/Device.h"
#include "platform/dispatch/Source.h"
#include "platform/notify/Notify.h"

namespace platform::device {

common::Result<void> setAirplaneModeWithoutMirroring(bool enabled) {
    return Device::shared().setProperties({{kAirplaneModeProperty, enabled}});
}

bool airplaneMode() {
    auto value = Device::shared().property(kAirplaneModeProperty);
    return value && value->asBool().value_or(false);
}

std::optional<BrightnessTransaction> BrightnessTransaction::create() {
    auto refused = Device::shared().property(kBrightnessTransactionsRefusedProperty);
    if (refused && refused->asBool().value_or(false)) return std::nullopt;
    return BrightnessTransaction();
}

common::Result<void> BrightnessTransaction::setCurve(std::int64_t level) const {
    return Device::shared().setProperties({{kBrightnessCurveLevelProperty, common::Value::int64(level)}});
}

BatteryUsageTimes batteryUsageTimes() {
    BatteryUsageTimes times;
    auto usage = Device::shared().property(kBatteryUsageProperty);
    if (!usage || !usage->isDictionary()) return times;
    auto number = [&](const char* key) { return usage->find(key) ? usage->find(key)->asDouble().value_or(0) : 0.0; };
    times.status = static_cast<std::int32_t>(number("Status"));
    times.usageTime = static_cast<float>(number("UsageTime"));
    times.standbyTime = static_cast<float>(number("StandbyTime"));
    times.trusted = static_cast<std::int32_t>(number("Trusted"));
    times.partiallyCharged = static_cast<std::int32_t>(number("PartiallyCharged"));
    return times;
}

namespace {

std::string memoryWarningName(pid_t pid) { return "com.tamsor.platform.memory-warning." + std::to_string(pid); }

}  // namespace

common::Result<void> observeMemoryWarnings() {
    static auto* registration = new std::optional<notify::Registration>();
    if (*registration) return {};
    TRY_ASSIGN(auto made, notify::registerHandler(memoryWarningName(::getpid()), Queue::global(),
                                                  [] { simulateMemoryPressure(kMemoryPressureWarn); }));
    *registration = std::move(made);
    return {};
}

common::Result<void> raiseMemoryWarning(pid_t pid) { return notify::post(memoryWarningName(pid)); }

}  // namespace platform::device
