#pragma once
// The condition monitor's sources on this platform: the simulated device (network state in
// its dynamic store, the power source in its driver registry, telephony among its properties,
// sleep and wake) and the system notifications of the screen and of clock changes.

#include <memory>

#include "BackgroundTaskAgentMonitor.h"

namespace platform::device {
class Device;
}

namespace jobwindow {

inline constexpr const char* kScreenBlankedNotification = "com.tamsor.homlet.hasBlankedScreen";
inline constexpr const char* kSignificantTimeChangeNotification = "SignificantTimeChangeNotification";

// `device` is this monitor's own client: the device tells only one sleep handler per client.
std::unique_ptr<ConditionSources> makeDeviceConditionSources(std::shared_ptr<platform::device::Device> device);

}  // namespace jobwindow
