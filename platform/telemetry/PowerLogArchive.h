#pragma once
// The power-logging library's move of its archived logs into the crash-log area, where the
// host's log sync finds them: every file of kPowerLogArchiveDirectory goes to
// "<kCrashReportDirectory>/powerlogs". Returns when the move is done.

#include <string_view>

#include "common/core/Result.h"

namespace platform::telemetry {

inline constexpr std::string_view kPowerLogArchiveDirectory =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.powerlog/Library/BatteryLife/Archives";

common::Result<void> movePowerLogsToCrashReporter();

}  // namespace platform::telemetry
