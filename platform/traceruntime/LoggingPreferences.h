#pragma once
// The trace runtime's logging preferences: the three directories of preference files, a
// subsystem's effective preferences, and the 8-byte option value the log daemon compiles into
// its preferences cache for every process.
//
// A subsystem's file "Subsystems/<subsystem>.plist" holds a dictionary: "DEFAULT-OPTIONS" for
// the subsystem, every other key a category; each value a dictionary of options:
//   "Level": {"Enable": level, "Persist": level}, level one of "Off", "Default", "Info", "Debug";
//   "Enable-Private-Data": boolean.
// The option value: bits 0-3 the enable level, bits 4-7 the persist level (0 unset, 1 Off,
// 2 Default, 3 Info, 4 Debug), bit 8 set when "Enable-Private-Data" is given, bit 9 its value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace platform::traceruntime {

// Device paths: the writable directory (the log daemon writes it), the system's (read only)
// and the internal one (read on development builds only).
std::string preferencesDirectory();
std::string systemPreferencesDirectory();
std::string internalPreferencesDirectory();

// The filter the live stream daemon posts while anybody streams, a binary property list in the
// writable directory: "pid", "process", "subsystem" and "category" each map a value to bits,
// "global" holds the bits of subscribers without a filter. Bits: the namespace mask << 32 | the
// mode (0x8 streaming, 0x1 info entries wanted, 0x2 debug entries wanted). Gone while nobody
// streams; every change is followed by the preferences-changed notification.
inline constexpr const char* kPostedStreamFilterName = "com.tamsor.quessardd.filter";
std::string postedStreamFilterPath();

// The subsystem's files of the system, the internal (development builds) and the writable
// directory merged in that order, a later file's keys replacing an earlier's; none when no
// directory has one.
std::optional<common::Dictionary> loadPreferences(std::string_view subsystem);
// The option value of `key` ("DEFAULT-OPTIONS" or a category) in a subsystem's preferences;
// 0 when the key is missing or holds no options.
std::uint64_t computePreferences(const common::Dictionary& preferences, std::string_view key);

// The runtime's 32-bit hash of a name, as the preferences cache's readers compute it (FNV-1a).
std::uint32_t simpleHash(std::string_view bytes);

// The diagnostic configuration a diagnostics session set; this platform has none.
std::optional<std::uint32_t> diagnosticConfiguration();

// Diagnostic-flags bits the preferences set: logging disabled, private data enabled, and the
// bit that disables logging by default on a non-development build.
inline constexpr std::uint32_t kDiagnosticLoggingDisabledBit = 1u << 10, kDiagnosticPrivateDataBit = 1u << 24,
                               kDiagnosticLoggingOffByDefaultBit = 1u << 27;

}  // namespace platform::traceruntime
