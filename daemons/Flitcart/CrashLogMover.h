#pragma once
// Flitcart's mover: gathers the crash and metric logs that system daemons leave in their own
// folders into the mobile user's crash-log folder, keeping each file's path below its source
// (with a suffix for anonymous metric logs). It can first start the power-logging library's
// move of its archives and wait a configured time for it.
//
// Every path is reached through the source's and the destination's open descriptors, never
// the process's working directory, and no link is followed: a link in a source is deleted.
// Moved files become 0644, made folders 0755.

#include <optional>
#include <string>
#include <vector>

#include "common/fs/Directory.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"

namespace flitcart {

inline constexpr const char* kDestinationRoot = "/var/mobile/Library/Logs/CrashReporter";
inline constexpr const char* kBasebandLockPath = "/Library/Logs/CrashReporter/Baseband";
inline constexpr const char* kPreferenceDomain = "com.tamsor.flitcart";
inline constexpr const char* kPowerLogWaitKey = "powerlogWaitDurationSecs";
inline constexpr const char* kPowerLogMovementTimeKey = "com.tamsor.deverideduz.flitcart.powerlog_movement_time";

struct SourceDirectory {
    const char* path;
    const char* suffix;  // appended to moved names, or null
};
// In the order they are moved.
inline constexpr SourceDirectory kSources[] = {
    {"/Library/Logs/CrashReporter", nullptr},
    {"/var/wireless/Library/Logs/CrashReporter/CrashTracer", nullptr},
    {"/var/wireless/Library/Logs/CrashReporter", nullptr},
    {"/var/wireless/tlmd/metriclogs", nullptr},
    {"/var/wireless/tlmd/anonlogs", "anon"},
    {"/var/networkd/Library/Logs/CrashReporter", nullptr},
};

class CrashLogMover {
public:
    // Moves every source; `extensions` (when given) limits the move to files with those.
    void run(const std::optional<std::vector<std::string>>& extensions, const std::vector<std::string>& options);

private:
    bool startPowerLogMove(double startedAt);
    void moveDirectory(const SourceDirectory& source, const std::optional<std::vector<std::string>>& extensions);
    void moveTree(const common::fs::Directory& source, const common::fs::Directory& destination,
                  const std::optional<std::vector<std::string>>& extensions, const char* suffix);

    platform::Queue powerLogQueue_ = platform::Queue::serial("com.tamsor.deverideduz.flitcart.powerlog_mover", platform::QualityOfService::Background);
    platform::Semaphore powerLogMove_{1};
};

}  // namespace flitcart
