#pragma once
// What a locale and the calendar say about showing time, over ICU: 24-hour clocks, the
// locale's calendar, the time-zone data version, calendar days in the local time zone, and
// the in-process calendar-day-changed notice (posted on the process's default notification
// centre at every local midnight, on the device's wall clock, once watched).

#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::locale {

inline constexpr std::string_view kCalendarDayChangedNotification = "com.tamsor.platform.locale.calendar-day-changed";

// Whether `locale` shows hours 0 to 23.
bool is24HourMode(std::string_view locale);
// The locale's calendar ("gregorian", "buddhist", "japanese", ...).
std::string calendarIdentifier(std::string_view locale);
// The version of the time-zone rules in use ("2024a").
std::string timeZoneDataVersion();
// `date` in the local time zone as the locale writes a short date and a medium time
// ("12/27/26, 8:10:05 PM" in "en_US").
std::string shortDateMediumTime(common::Date date, std::string_view locale);
// Whether both dates fall on one calendar day in the local time zone.
bool isSameDay(common::Date a, common::Date b);
// The first moment of the local calendar day after `date`.
common::Date startOfNextDay(common::Date date);
// The next `hour`:00 local time after `date` by calendar arithmetic: today's while the local
// hour is before it, else tomorrow's. Local to `timeZone` (an Olson name) when one is given and
// known, else to the process's zone.
common::Date nextLocalHour(common::Date date, int hour, std::string_view timeZone = {});

// Starts the notice (once per process; later calls do nothing).
common::Result<void> watchCalendarDay();

}  // namespace platform::locale
