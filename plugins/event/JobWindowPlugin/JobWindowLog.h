#pragma once
// The plug-in's two log channels: the console channel (errors always, notices while
// "logToConsole" is on) and the file channel (everything while "logToFile" is on, notices at
// debug level). Both switches are preferences of "com.tamsor.JobWindowPlugin" for mobile,
// reread whenever "ZADLoggingSettingsDidChangeNotification" is posted; they are atomics, read
// on the provider's queue and written on the settings queue. Channels stay closed (silent)
// until initializeLogging().

#include <atomic>
#include <string>

#include "common/log/Log.h"
#include "common/value/Value.h"
#include "DeviceState.h"

extern "C" {
extern const char* const kZADPluginIdentifier;
extern const char* const kZADLogToFileKey;
extern const char* const kZADLogToConsoleKey;
extern const char* const kZADLoggingSettingsDidChangeNotification;
extern const char* const kZADFileLogFacility;
extern const char* const kZADConsoleLogFacility;
}

namespace jobwindow {

inline constexpr common::Log kConsoleChannel{"com.tamsor.BackgroundTaskAgent.console", "JobWindowPlugin"};
inline constexpr common::Log kFileChannel{"com.tamsor.BackgroundTaskAgent.file", "JobWindowPlugin"};
// Where the checkpoint command for the plug-in's own log configuration goes.
inline constexpr common::Log kLogControl{"com.tamsor.BackgroundTaskAgent.file", "control"};
inline constexpr const char* kCheckpointCommand = "@ com.tamsor.JobWindowPlugin.conf checkpoint";

namespace logging {
extern std::atomic<bool> gChannelsOpen, gLogToFile, gLogToConsole;
}

// Observes the settings notification, reads the settings and opens both channels. Once per process.
void initializeLogging();
// Rereads both switches; a missing key, or one that is not a boolean, leaves its switch as it
// is. Turning the file switch on sends the log its checkpoint command.
void readLoggingSettings();
// Back to closed channels and both switches off.
void resetLoggingForTesting();

inline bool anyLogSwitchOn() { return logging::gLogToFile || logging::gLogToConsole; }

template <class... Args>
void logError(const char* format, Args&&... args) {
    if (!logging::gChannelsOpen) return;
    kConsoleChannel.error(format, args...);
    if (logging::gLogToFile) kFileChannel.error(format, args...);
}

template <class... Args>
void logNotice(const char* format, Args&&... args) {
    if (!logging::gChannelsOpen) return;
    if (logging::gLogToConsole) kConsoleChannel.notice(format, args...);
    if (logging::gLogToFile) kFileChannel.debug(format, args...);
}

// Local time with its offset, "%Y-%m-%d %X %z", of an absolute time (seconds since 2001).
std::string stringFromCFAbsoluteTime(double absoluteTime);

}  // namespace jobwindow
