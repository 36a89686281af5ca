#pragma once
// The framework's battery saver mode: while the device is in low power mode, the restrictions
// that keep it from work it can do without. The daemon keeps them as the client truth of
// kBatterySaverClientType, whose UUID is the type itself.

#include <optional>
#include <string_view>

#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr std::string_view kBatterySaverClientType = "com.tamsor.tavrin.battery-saver";

// The restrictions in force in low power mode; none outside it.
std::optional<common::Dictionary> currentBatterySaverRestrictions();

}  // namespace platform::profiles
