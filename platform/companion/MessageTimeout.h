#pragma once
// The messaging service's longest message time-out as it stands on this device: the built-in
// week unless the device's setting "MaxMessageTimeout" (seconds, > 0) of the domain
// "com.tamsor.platform.companion" shortens or lengthens it (the mobile user's file, which the
// broker and every client, root or mobile, can read). The broker clamps every send to it
// and clients that ask for "the longest time-out" read it here, so a test sets it once for both.

#include <optional>
#include <string_view>

#include "common/core/Result.h"

namespace platform::companion {

inline constexpr std::string_view kCompanionPreferencesDomain = "com.tamsor.platform.companion";
inline constexpr std::string_view kMaxMessageTimeoutPreference = "MaxMessageTimeout";

// Seconds; kMaxMessageTimeout when the setting is absent or not a positive finite number.
double maxMessageTimeout();
// Sets the setting for the whole device root (none: back to the built-in week).
common::Result<void> setMaxMessageTimeout(std::optional<double> seconds);

}  // namespace platform::companion
