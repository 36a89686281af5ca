#pragma once
// The installation library's log: the log handle its program opened (kestord's or the
// helper's, platform/servicelog) with levels 3 error, 5 notice, 7 debug, each line naming the
// function that writes it. A line goes to the handle when the handle's level takes it; without
// a handle, or above its level, to the process's log sinks when they take the level.
//
//   KX_LOG(kKXLogError, "Failed to remove %@ : %@", path, error);

#include <span>

#include "common/log/Argument.h"
#include "platform/servicelog/ServiceLog.h"

namespace kestor {

enum KXLogLevel : int { kKXLogError = 3, kKXLogNotice = 5, kKXLogDebug = 7 };

// Set once by the program's main, before other threads log.
void KXSetLogHandle(platform::servicelog::MOLogHandle handle);
const platform::servicelog::MOLogHandle& KXLogHandle();
bool KXLogEnabled(int level);
void KXWriteLogRecord(int level, const char* function, const char* format, std::span<const common::log::Argument> args);

template <class... Args>
void KXWriteLog(int level, const char* function, const char* format, Args&&... args) {
    if (!KXLogEnabled(level)) return;
    common::log::withArguments(
        [&](std::span<const common::log::Argument> packed) { KXWriteLogRecord(level, function, format, packed); },
        std::forward<Args>(args)...);
}

}  // namespace kestor

#define KX_LOG(level, ...) ::kestor::KXWriteLog((level), __func__, __VA_ARGS__)
