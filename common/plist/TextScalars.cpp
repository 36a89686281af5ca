/*
 * Spells integers, finite reals and dates as text, without touching shared state.
 */
#include "common/plist/TextScalars.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/core/Time.h"

namespace common::plist {

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in Unix seconds.
constexpr double kFirstUnix = -62135596800.0;
constexpr double kLastUnix = 253402300799.0;

}  // namespace

std::string formatTextInteger(const Integer& value) {
    // The same bits read two ways: all ones gives 18446744073709551615 when unsigned and -1
    // otherwise.
    return value.isUnsigned ? std::to_string(value.bits) : std::to_string(static_cast<std::int64_t>(value.bits));
}

std::string formatTextReal(double value) {
    char buf[40];
    // Two bytes are held back for the ".0" added below.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 2, value);
    (void)ec;  // 38 bytes hold any shortest double
    // 3.0 comes out of to_chars as "3" and becomes "3.0"; "1e+100" already has its exponent and
    // stays.
    if (std::find_if(buf, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return std::string(buf, end);
}

std::optional<std::string> formatTextDate(Date date, DatePrecision precision) {
    double unix = unixFromDate(date);
    // floor, not truncation, so -0.5 goes back to -1.
    if (precision == DatePrecision::WholeSeconds) unix = std::floor(unix);
    // Written as a negated range so that NaN fails too. The + 1 admits fractions of the last
    // second, such as 253402300799.5.
    if (!(unix >= kFirstUnix && unix < kLastUnix + 1)) return std::nullopt;
    return formatIso8601(dateFromUnix(unix));
}

}  // namespace common::plist
