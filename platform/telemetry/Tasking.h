#pragma once
// Analytics tasking: named values the analytics service sets on the device to switch parts of
// data collection on or off. Kept in "<root>/.platform/telemetry/tasking.plist"; readers see
// the last value set. Callable from any thread.

#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::telemetry {

// None when the value was never set (or removed).
std::optional<common::Value> taskingValue(std::string_view name);
// What the analytics service does (tests, developer tools); a null value removes the name.
common::Result<void> setTaskingValue(std::string_view name, const common::Value& value);

}  // namespace platform::telemetry
