#pragma once
// The accessibility runtime's settings that a host's setup may turn on for the wearer (the
// "...EnabledByMelodra" keys). Simulated: one state file in the platform's state folder, shared
// by the processes of the device root.

#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::accessibility {

// Whether text is drawn bolder for legibility (a boolean).
inline constexpr std::string_view kEnhanceTextLegibilityKey = "EnhanceTextLegibilityEnabled";

std::optional<common::Value> copyMelodraPreference(std::string_view key);
common::Result<void> setMelodraPreference(std::string_view key, const common::Value& value);

}  // namespace platform::accessibility
