#pragma once
// The trace runtime: the C library's private logging support that the log daemon builds on.
// Boot identity and the diagnostic-flags word live in the platform's state folder, so every
// process of one device root (one boot of its launcher) sees the same ones.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::traceruntime {

// The diagnostic-flags bit the log daemon sets while it starts: found set, the last start died.
inline constexpr std::uint32_t kDiagnosticStartingBit = 0x4000000;

// The diagnostic-flags bit the live stream daemon holds while anybody streams.
inline constexpr std::uint32_t kDiagnosticStreamingBit = 0x8;
// The notification that tells every process the logging preferences (LoggingPreferences.h)
// changed.
inline constexpr const char* kLoggingPreferencesChangedNotification = "com.tamsor.system.logging.prefschanged";
// The store's folder of images' UUID texts.
inline constexpr const char* kUuidTextDirectory = "/private/var/db/uuidtext";

// The current boot's identifier (made at the first ask of a boot) and its 36-character form.
common::Uuid bootUuid();
std::string bootUuidString();

// Wall-clock time of the boot: now minus the continuous clock.
struct BootTime {
    std::int64_t seconds = 0;
    std::int32_t microseconds = 0;
};
BootTime bootTime();

// The machine timebase: nanoseconds = ticks * numerator / denominator. Ticks are nanoseconds here.
struct Timebase {
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
};
inline constexpr Timebase kTimebase{};

// Minutes west of UTC of the local standard time, and the daylight-saving indicator.
struct TimeZone {
    std::int32_t minutesWest = 0;
    std::int32_t daylightSaving = 0;
};
TimeZone timeZoneAt(std::int64_t unixSeconds);

// Continuous ticks, wall-clock ns since 1970 and the zone, read together.
struct TimesNow {
    std::uint64_t continuous = 0;
    std::uint64_t wallNanos = 0;
    TimeZone zone;
};
TimesNow timesNow();
std::uint64_t absoluteTime();

// The system-wide diagnostic-flags word. Setting it fails with ENXIO when its host (the
// platform's state folder) cannot be had, else with the write's error.
std::uint32_t diagnosticFlags();
common::Result<void> setDiagnosticFlags(std::uint32_t word);

// Development builds show private data in logs; the device and its tests are not one unless
// $WRIST_DEVELOPMENT_BUILD is "1".
bool isDevelopmentBuild();

// Whether the device's data volume is formatted for content protection: every store of this
// platform carries protection classes (common/fs/Protection.h), so it always is.
bool isContentProtected();

// The kernel's version string.
std::string kernelVersion();

// A status line of the simple system log (levels 3 error, 4 warning, 5 notice).
void simpleLog(int level, std::string_view sender, std::string_view text);
// A soft fault: a failed call whose work goes on.
void assumesLog(std::string_view what, int errorNumber);
// Ends the process with a crash reason (what the crash reporter shows) and a value.
[[noreturn]] void crash(std::string_view reason, std::uint64_t code = 0);

}  // namespace platform::traceruntime
