#pragma once
// The fitness UI's distance-unit codes and the breathing reminders' valid settings.

#include <optional>
#include <span>
#include <string>

namespace platform::fitnessui {

inline constexpr long long kDistanceUnitMiles = 1;
inline constexpr long long kDistanceUnitKilometers = 2;

// The health unit of a distance-unit code ("mi", "km"); none for a code the UI does not know.
std::optional<std::string> healthUnitForDistanceUnit(long long code);

// Valid "RemindersPerDay" values (0 is off).
std::span<const long long> breathwellRemindersPerDayOptions();
// Valid old "ReminderFrequency" values: seconds between reminders.
std::span<const long long> breathwellReminderFrequencyOptions();

}  // namespace platform::fitnessui
