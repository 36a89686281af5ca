#pragma once
// Process-wide logging settings. Each is safe to change from any thread at any time.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/log/Level.h"

namespace common::log {

// The name records carry as their sender; by default the executable's short name.
void setProcessName(std::string name);
std::string processName();

// Messages below this level reach only sinks that want every level. Default: Info, or
// $WRIST_LOG_LEVEL ("debug", "info", "default", "error", "fault").
void setLevel(Level level);
Level level();

// The calling thread's system-wide id, as records carry it.
std::uint64_t currentThreadId();

// The system's logging switches: "<kLoggingPreferencesDirectory>/com.tamsor.system.logging.plist",
// boolean "Enable-Private-Data". The log daemon writes them; every process reads them once, at
// its first message.
inline constexpr std::string_view kLoggingPreferencesDirectory = "/Library/Preferences/Logging";
inline constexpr std::string_view kSystemLoggingPreferencesFile = "com.tamsor.system.logging.plist";
inline constexpr std::string_view kEnablePrivateDataKey = "Enable-Private-Data";

// Whether private values are shown instead of "<private>" (internal builds with private data
// enabled): $WRIST_LOG_PRIVATE_DATA ("1" or "0") when set, else the preference above, else off.
void setPrivateDataShown(bool shown);
bool privateDataShown();
// What a process starting now would choose, from the environment and the preference.
bool privateDataEnabledBySystemSettings();

}  // namespace common::log
