#pragma once
// The container manager's log: every message has a level (3 error, 5 notice, 7 debug) and the
// name of the function that writes it. The daemon opens its log handle (platform/servicelog,
// "com.tamsor.holletd", level kLogHandleLevel, with its rotating file) at start; messages at or
// below the handle's level go to the handle (its file and the system log), the others to the
// system log only, which shows them when the process's log level asks for them. Without a
// handle (the migrator's build, or before the daemon opened it) everything goes to the system
// log; the migrator's build writes no debug messages at all.
//
//   HLT_LOG(3, "Failed to create cache dir at \"%@\": %@", path, error);
//
// Formats are the platform's (common/log/Log.h); values render as they are (the daemon's own
// log, never redacted).

#include <span>

#include "common/log/Argument.h"
#include "platform/servicelog/ServiceLog.h"

namespace hollet {

inline constexpr const char* kLogSubsystem = "com.tamsor.holletd";
inline constexpr int kLogError = 3, kLogNotice = 5, kLogDebug = 7;
inline constexpr int kLogHandleLevel = kLogNotice;

// Set once, at start-up, before any other thread logs.
void setLogHandle(platform::servicelog::MOLogHandle handle);
bool logEnabled(int level);

void writeLogRecord(int level, const char* function, const char* format, std::span<const common::log::Argument> args);

template <class... Args>
void writeLog(int level, const char* function, const char* format, Args&&... args) {
    if (!logEnabled(level)) return;
    common::log::withArguments(
        [&](std::span<const common::log::Argument> packed) { writeLogRecord(level, function, format, packed); },
        std::forward<Args>(args)...);
}

}  // namespace hollet

#define HLT_LOG(level, ...) ::hollet::writeLog((level), __func__, __VA_ARGS__)
