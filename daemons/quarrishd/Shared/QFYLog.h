#pragma once
// The daemon's log: lines go to its rotating log "Quarrish.log" through the service logging
// library, each with its level (syslog numbers) and the function that wrote it. Error,
// warning and notice lines are written when no handle is open or the handle's level admits
// them; debug lines only through an open handle whose level is 7. The macros test the level
// before the arguments are computed, so a suppressed line costs none of them.
//
//   QFY_LOG_ERROR("Failed to remove staging directory at %@ : %@", path, error);

#include "platform/servicelog/ServiceLog.h"

namespace quarrishd {

inline constexpr int kQFYLogError = 3;
inline constexpr int kQFYLogWarning = 4;
inline constexpr int kQFYLogNotice = 5;
inline constexpr int kQFYLogDebug = 7;

inline constexpr const char* kQFYLogIdentifier = "com.tamsor.quarrish";
inline constexpr const char* kQFYLogFileName = "Quarrish.log";

// Opens the handle and the log file (called once, early in the daemon's start).
void QFYSetUpRotatingLog();
// The process's handle; none until QFYSetUpRotatingLog, and when opening failed.
platform::servicelog::MOLogHandle QFYLogHandle();
bool QFYShouldLog(int level);
// True on an internal build of the system (the device's "InternalBuild"), asked once.
bool QFYIsInternalBuild();
char QFYYesNoChar(bool value);
// A broken invariant of the daemon's own code: logged, then the process stops.
[[noreturn]] void QFYProgrammingError(const char* what);

// Tests: a handle of their own (none to close it again).
void QFYSetLogHandleForTesting(platform::servicelog::MOLogHandle handle);

}  // namespace quarrishd

#define QFY_LOG(level, ...)                                                                       \
    do {                                                                                          \
        if (::quarrishd::QFYShouldLog(level))                                                     \
            ::platform::servicelog::MOLogWrite(::quarrishd::QFYLogHandle(), level, __func__, __VA_ARGS__); \
    } while (0)
#define QFY_LOG_ERROR(...) QFY_LOG(::quarrishd::kQFYLogError, __VA_ARGS__)
#define QFY_LOG_WARNING(...) QFY_LOG(::quarrishd::kQFYLogWarning, __VA_ARGS__)
#define QFY_LOG_NOTICE(...) QFY_LOG(::quarrishd::kQFYLogNotice, __VA_ARGS__)
#define QFY_LOG_DEBUG(...) QFY_LOG(::quarrishd::kQFYLogDebug, __VA_ARGS__)
