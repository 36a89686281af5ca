/*
 * Both push functions go through recordPush, which reads the keys' current values, loads the whole
 * array of pushes from a plist, appends one dictionary and writes the array back; recordedPushes
 * returns that same array. One mutex guards the file among the threads of this process. Backed-up
 * paths take another route, to a feed, and the initial sync is known only by whether a marker file
 * exists.
 */
#include "platform/pairedsync/PreferencesSync.h"

#include <filesystem>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/notify/Notify.h"
#include "platform/simfeed/Feed.h"

namespace platform::pairedsync {

namespace {

std::mutex recordMutex;

constexpr std::string_view kBackupsFeed = "pairedsync.backups";
constexpr std::string_view kBackupPathKey = "Path";

std::filesystem::path recordFile() { return common::fs::platformStateDir() / "pairedsync" / "pushes.plist"; }
std::filesystem::path initialSyncMark() { return common::fs::platformStateDir() / "pairedsync" / "initial-sync-complete"; }

common::Result<common::Array> readRecord() {
    std::error_code ec;
    // Before the first push there is no file, and that counts as an empty list. The error_code
    // overload keeps a failed check from throwing.
    if (!std::filesystem::exists(recordFile(), ec)) return common::Array{};
    TRY_ASSIGN(common::Value value, common::plist::readFile(recordFile()));
    // A root that is not an array is an error and not an empty list, so recordPush stops here
    // instead of replacing the file.
    if (!value.array()) return common::fail(common::PlatformError::Malformed, "bad sync record");
    return *value.array();
}

}  // namespace

namespace {

common::Result<void> recordPush(std::string_view domain, const std::set<std::string>& keys, bool backup) {
    TRY_ASSIGN(auto preferences, common::prefs::Preferences::forDomain(domain));
    common::Array names;
    common::Dictionary values;
    for (const std::string& key : keys) {
        // Keys lists every requested key, Values only those that are set: for {a, b} with only a
        // set, Keys is [a, b] and Values holds just a.
        names.emplace_back(key);
        if (auto value = preferences.copyValue(key)) values[key] = *value;
    }
    // Held from the load to the write, since two threads that loaded the same array would each
    // write it back without the other's push.
    std::lock_guard lock(recordMutex);
    TRY_ASSIGN(common::Array pushes, readRecord());
    common::Dictionary push{{"Domain", domain}, {"Keys", std::move(names)}, {"Values", std::move(values)}};
    if (backup) push["Backup"] = true;
    pushes.emplace_back(std::move(push));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(common::Value(std::move(pushes))));
    TRY(common::fs::makeDirectories(recordFile().parent_path()));
    return common::fs::writeFileAtomically(recordFile(), bytes);
}

}  // namespace

common::Result<void> synchronizeUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys) {
    return recordPush(domain, keys, false);
}

common::Result<void> backupUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys) {
    return recordPush(domain, keys, true);
}

common::Result<common::Array> recordedPushes() {
    std::lock_guard lock(recordMutex);
    return readRecord();
}

common::Result<void> backupFileAtPath(std::string_view devicePath) {
    return simfeed::append(kBackupsFeed, common::Value(common::Dictionary{{std::string(kBackupPathKey), devicePath}}));
}

common::Result<std::vector<std::string>> recordedBackups() {
    TRY_ASSIGN(auto records, simfeed::records(kBackupsFeed));
    std::vector<std::string> paths;
    // A record without a string under "Path" is skipped and does not fail the call.
    for (const common::Value& record : records)
        if (const std::string* path = record.stringAt(kBackupPathKey)) paths.push_back(*path);
    return paths;
}

bool hasCompletedInitialSync() {
    std::error_code ec;
    return std::filesystem::exists(initialSyncMark(), ec);
}

common::Result<void> completeInitialSync() {
    TRY(common::fs::makeDirectories(initialSyncMark().parent_path()));
    // The marker is written before the post, so a listener that calls hasCompletedInitialSync on
    // hearing the notification gets true. If the write fails, nothing is posted.
    TRY(common::fs::writeFileAtomically(initialSyncMark(), std::string_view(), 0644));
    return notify::post(kInitialSyncCompletionNotification);
}

}  // namespace platform::pairedsync
