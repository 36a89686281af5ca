#pragma once
// Numbers and dates as the text formats spell them.

#include <optional>
#include <string>

#include "common/value/Value.h"

namespace common::plist {

// Decimal, signed or unsigned as the integer was made.
std::string formatTextInteger(const Integer& value);

// The shortest text that reads back as the same double, with a fraction or an exponent so it
// reads back as a real ("3.0", "0.1", "1e+100"). `value` must be finite.
std::string formatTextReal(double value);

// ISO 8601 in UTC, which has four-digit years only.
enum class DatePrecision { WholeSeconds, Microseconds };

// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z"; none for a date before year 1, after year 9999, or not finite.
// Whole seconds round down.
std::optional<std::string> formatTextDate(Date date, DatePrecision precision);

}  // namespace common::plist
