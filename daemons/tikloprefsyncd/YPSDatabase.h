#pragma once
// The daemon's message-tracking store: which keys, backups and files each message handed to
// the link carries until it is delivered (a failed one's rows stay, pending, with no message
// identifier, and are sent again), and the incoming settings stashed until the first unlock.
// One SQLite file, without data protection, used only on the work queue. Failures are logged
// and rolled back, never returned: a batch of keys is recorded whole or not at all.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/sqlite/Database.h"

namespace tikloprefsyncd {

// Kinds of tracked messages, as msgs_type stores them.
enum class TrackedKind : std::int64_t { SettingsSync = 0, SettingsBackup = 1, FileBackup = 2 };

class YPSDatabase {
public:
    using Keys = std::vector<std::string>;
    using SyncHandler = std::function<void(const std::string& domain, const std::set<std::string>& keys, bool cloudEnabled)>;
    using BackupHandler = std::function<void(const std::optional<std::string>& container, const std::string& domain,
                                             const std::set<std::string>& keys)>;
    using FileHandler = std::function<void(const std::string& path)>;
    using StashHandler = std::function<void(const std::string& domain, const std::string& key,
                                            const std::optional<common::Bytes>& value, bool twoWay, double timestamp)>;

    // None when the file cannot be opened.
    static std::unique_ptr<YPSDatabase> initWithPath(const std::string& devicePath);

    const std::string& path() const { return path_; }

    void sentSettingsSyncMessage(const std::optional<std::string>& identifier, const std::string& domain, const Keys& keys,
                                 bool cloudEnabled);
    void sentSettingsBackupMessage(const std::optional<std::string>& identifier, const std::optional<std::string>& container,
                                   const std::string& domain, const Keys& keys);
    void sentFileBackupMessage(const std::optional<std::string>& identifier, const std::string& path);
    void messageWasDelivered(const std::string& identifier);
    void messageWasPurged(const std::string& identifier);

    // With no identifier: the pending rows. Handlers run after every row was read.
    void getSettingsSyncDataForMessage(const std::optional<std::string>& identifier, const SyncHandler& handler);
    void getSettingsBackupDataForMessage(const std::optional<std::string>& identifier, const BackupHandler& handler);
    void getFileBackupDataForMessage(const std::optional<std::string>& identifier, const FileHandler& handler);

    void untrackSettingsSyncMessagesForDomain(const std::string& domain, const Keys& keys, bool cloudEnabled);
    void untrackSettingsBackupMessageForContainer(const std::optional<std::string>& container, const std::string& domain,
                                                  const Keys& keys);
    void untrackFileBackupMessageForFileAtPath(const std::string& path);

    void stashSettingsSyncData(const std::optional<common::Bytes>& value, const std::string& domain, const std::string& key,
                               bool twoWay, double timestamp);
    void getStashedSettingsSyncDataWithHandler(const StashHandler& handler);
    void flushStashedSettingsSyncData();
    void purgePendingOutgoingMessages();

    // Inside the caller's transaction.
    bool setMessageType(TrackedKind kind, const std::string& identifier);
    // The stored kind; none for an unknown identifier, and for a kind outside 0-2 (logged, its
    // row dropped: only a damaged file holds one).
    std::optional<TrackedKind> getMessageType(const std::string& identifier);
    bool removeMessageFromMessageTypeTable(const std::string& identifier);

    // Logs the I/O errors among failed SQLite codes.
    static void noteSQLFailure(int code);

    // Tests: runs inside every write transaction, after its statements and before the commit,
    // where a kill would leave the files half-written.
    void setInsideWriteForTesting(std::function<void()> hook) { insideWrite_ = std::move(hook); }

private:
    YPSDatabase(std::string path, std::unique_ptr<platform::sqlite::Database> db);
    int schemaVersion();
    void migrate();
    // Runs `body` in an exclusive transaction; a failure is logged and rolled back.
    void write(const std::function<common::Result<void>()>& body);
    // Runs the kind's statement for a delivered or failed message and drops its type row.
    void settleMessage(const std::string& identifier, const std::array<std::string_view, 3>& statementByKind);
    common::Result<void> stepText(std::string_view sql, const std::vector<std::optional<std::string>>& texts);

    std::string path_;
    std::unique_ptr<platform::sqlite::Database> db_;
    std::function<void()> insideWrite_;
};

}  // namespace tikloprefsyncd
