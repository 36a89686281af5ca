#pragma once
// One place for the system's clocks and epochs: property-list dates count seconds from
// 2001-01-01 UTC, the C library from 1970, and the platform's absolute (uptime) and
// continuous clocks in nanoseconds. The device's own wall clock may run at an offset from
// the host's; the device simulator sets it with setWallClockOffsetForDevice().

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace common {

inline constexpr double kSecondsFrom1970To2001 = 978307200.0;
inline constexpr std::uint64_t kNanosPerSecond = 1'000'000'000ULL;

inline double unixToReference(double unixSeconds) { return unixSeconds - kSecondsFrom1970To2001; }
inline double referenceToUnix(double referenceSeconds) { return referenceSeconds + kSecondsFrom1970To2001; }
inline Date dateFromUnix(double unixSeconds) { return Date{unixToReference(unixSeconds)}; }
inline double unixFromDate(Date d) { return referenceToUnix(d.seconds); }

// The device's wall clock: the host's real time plus the device's offset.
Date now();
double nowUnix();
void setWallClockOffsetForDevice(double seconds);
double wallClockOffset();

// Nanoseconds since boot, stopping while the (simulated) device sleeps: CLOCK_MONOTONIC.
std::uint64_t uptimeNanos();
// Nanoseconds since boot, running through sleep: CLOCK_BOOTTIME.
std::uint64_t continuousNanos();

// "2001-01-01T00:00:00Z"; fractions of a second are written only when present.
std::string formatIso8601(Date d);
// Accepts "YYYY-MM-DDTHH:MM:SS[.fff]Z" (and a "+HH:MM" offset); none on malformed text.
std::optional<Date> parseIso8601(std::string_view text);

}  // namespace common
