#pragma once
// The container manager's log: every message has a level (3 error, 5 notice, 7 debug) and the
// name of the function that writes it (the record's category), and is written when the log's
// level is at least the message's. The daemon opens its rotating file for these messages
// (subsystem kLogSubsystem) and sets the level; the migrator's build has no such log: its
// messages are never filtered by level, and its debug messages are not written at all.
//
//   HLT_LOG(3, "Failed to create cache dir at \"%@\": %@", path, error);
//
// Formats are the platform's (common/log/Log.h); values render as they are (the daemon's own
// log, never redacted).

#include <atomic>
#include <span>

#include "common/log/Argument.h"

namespace hollet {

inline constexpr const char* kLogSubsystem = "com.tamsor.holletd";
inline constexpr int kLogError = 3, kLogNotice = 5, kLogDebug = 7;

// 5 until the daemon sets it.
void setLogLevel(int level);
int logLevel();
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
