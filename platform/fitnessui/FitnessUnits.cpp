/*
 * Translates distance-unit codes to health unit names and lends out fixed option lists as spans,
 * which stay valid because the arrays are static.
 */
#include "platform/fitnessui/FitnessUnits.h"

#include <array>

namespace platform::fitnessui {

std::optional<std::string> healthUnitForDistanceUnit(long long code) {
    if (code == kDistanceUnitMiles) return "mi";
    if (code == kDistanceUnitKilometers) return "km";
    return std::nullopt;
}

std::span<const long long> breathwellRemindersPerDayOptions() {
    static constexpr std::array<long long, 11> kOptions{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    return kOptions;
}

std::span<const long long> breathwellReminderFrequencyOptions() {
    // In hours: 1, 3, 5 and 7.
    static constexpr std::array<long long, 4> kOptions{3600, 10800, 18000, 25200};
    return kOptions;
}

}  // namespace platform::fitnessui
