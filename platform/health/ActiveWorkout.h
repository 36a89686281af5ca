#pragma once
// Which app owns the active workout, as the health service tells it, and the system
// notification posted when the set of active workout servers changes. Simulated: the owner is
// the last one a test set (any process of the device root), kept in a record feed.

#include <optional>
#include <string>

#include "common/core/Result.h"

namespace platform::health {

inline constexpr const char* kActiveWorkoutServersDidChangeNotification = "com.tamsor.healthd.activeWorkoutServersDidChange";

// None while no app owns a workout.
common::Result<std::optional<std::string>> activeWorkoutApplicationIdentifier();
// Tests: sets the owner (none: no workout) and posts the notification.
common::Result<void> setActiveWorkoutApplicationIdentifierForTesting(const std::optional<std::string>& identifier);

}  // namespace platform::health
