#pragma once
// The paired-device preferences sync: pushes the current values of some keys of a preference
// domain to the paired phone, and backs files up to it. The stand-in appends each push
// ({"Domain", "Keys", "Values"}) to a record in the platform's state folder, and each backed-up
// path to the feed "pairedsync.backups" (platform/simfeed), which tests read back from any
// process.
//
// The initial sync with the phone after pairing: done once the fixture (a test, a developer)
// completes it, which also posts kInitialSyncCompletionNotification.

#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::pairedsync {

common::Result<void> synchronizeUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys);
// The keys' values for the phone's backup of the domain; recorded as a push with "Backup" true.
common::Result<void> backupUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys);

// The pushes so far, oldest first.
common::Result<common::Array> recordedPushes();

// Hands a changed (or removed) file to the sync for the phone's backup.
common::Result<void> backupFileAtPath(std::string_view devicePath);
// The device paths handed over so far, oldest first.
common::Result<std::vector<std::string>> recordedBackups();

inline constexpr std::string_view kInitialSyncCompletionNotification = "com.tamsor.pairedsync.initial-sync-completed";
bool hasCompletedInitialSync();
// The fixture's side: marks the initial sync complete (for every process of the root) and posts
// the notification.
common::Result<void> completeInitialSync();

}  // namespace platform::pairedsync
