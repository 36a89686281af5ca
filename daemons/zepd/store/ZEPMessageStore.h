#pragma once
// The push daemon's SQLite store of incoming and outgoing messages ("zep.db", protection class
// UntilFirstUnlock). Opened lazily on first use, upgraded from older schema versions on open,
// reindexed and vacuumed when the file fails its integrity check (and kept all the same; only a
// file that is no database is moved aside and started afresh); its worker
// (ZEPMessageStoreWorker.h) closes it when idle. Writes are synchronous: a push is acknowledged to
// the server only after its insert reported success. Confined to its owner's queue (the daemon
// runs it on its worker queue).
//
// Every row access goes through a section. A locked section runs its block on the store's queue
// and waits for it (at once when the caller is already there); an unlocked one is for a caller
// already inside a section (on the queue). Sections set the database up first (but the one
// "WithoutInitialize"), and answer its error when that fails. Sections for a query hand the
// block the prepared statement of that text; writing ones run it in a transaction. The "spin
// lock" section takes a record handle's lock inside the locked section (queue first, then the
// handle: a handle's lock is never held while waiting for the queue).

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "daemons/zepd/store/MessageRecordHandle.h"
#include "daemons/zepd/store/MessageRecords.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SectionLock.h"

namespace platform::sqlite {
class Database;
class Statement;
}

namespace zepd {

inline constexpr std::string_view kMessageStoreErrorDomain = "com.tamsor.zepd.MessageStoreErrorDomain";

class ZEPMessageStore {
public:
    static constexpr int kSchemaVersion = 10002;
    static constexpr int kOldestMigratableVersion = 7000;
    static constexpr std::size_t kIncomingQueryLimit = 100;
    static constexpr std::int64_t kStaleLowPriorityAge = 2'592'000;  // 30 days
    static constexpr std::chrono::seconds kIdleCloseDelay{600};
    static constexpr std::int64_t kLowPriority = 1;
    static constexpr std::int64_t kHighPriority = 10;

    // The device's store, "zep.db" in the mobile user's "Library/Verrowmark", as a device path;
    // directories that are missing are made, owned by the mobile user.
    static common::Result<std::string> prepareDefaultPath();

    // On `queue`; null: the current queue.
    explicit ZEPMessageStore(std::string devicePath, platform::Queue queue = {});
    ~ZEPMessageStore();
    ZEPMessageStore(const ZEPMessageStore&) = delete;
    ZEPMessageStore& operator=(const ZEPMessageStore&) = delete;

    // Answers the new guid only once the row is written; a low-priority message replaces the
    // stored low-priority one of its topic, environment and token.
    common::Result<std::string> storeIncomingMessage(IncomingMessageRecord message, std::string_view environment);
    common::Result<void> deleteIncomingMessageWithGUID(std::string_view guid);
    common::Result<void> deleteLowPriorityIncomingMessagesForTopic(std::string_view topic, std::string_view environment,
                                                                   const std::vector<common::Bytes>& tokens);
    // Removes the environment's low-priority rows dated more than 30 days before `now`.
    common::Result<void> deleteStaleIncomingLowPriorityMessagesForEnvironment(std::string_view environment,
                                                                              std::int64_t now);
    // One topic per stored low-priority message of those tokens, duplicates kept.
    common::Result<std::vector<std::string>> pendingLowPriorityIncomingMessageTopicsForEnvironment(
        std::string_view environment, const std::vector<common::Bytes>& tokens);
    // At most 100, oldest rows first; with tokens, only messages to one of them.
    common::Result<std::vector<IncomingMessageRecord>> incomingMessagesForTopic(
        const std::optional<std::string>& topic, std::int64_t priority, std::string_view environment,
        const std::optional<std::vector<common::Bytes>>& tokens);
    common::Result<std::vector<IncomingMessageRecord>> incomingHighPriorityMessagesForEnvironment(
        std::string_view environment, const std::optional<std::vector<common::Bytes>>& tokens);

    common::Result<std::string> storeOutgoingMessage(OutgoingMessageRecord message, std::string_view environment);
    common::Result<void> deleteOutgoingMessageWithGUID(std::string_view guid);
    common::Result<void> markMessageWithGUIDAsSent(std::string_view guid, bool sent);
    common::Result<void> markAllOutgoingMessagesAsUnsent();
    common::Result<std::vector<OutgoingMessageRecord>> outgoingMessagesWithPriority(std::int64_t priority,
                                                                                    std::size_t limit, bool isSent,
                                                                                    std::string_view environment);
    struct NextTimeout {
        std::optional<std::int64_t> instant;  // the earliest date + timeout of the unsent rows
        std::int64_t unsentCount = 0;
    };
    common::Result<NextTimeout> nextTimeoutForMessagesWithPriority(std::int64_t priority, std::string_view environment);

    // Handles on rows: the oldest row of a guid (none for an empty guid or no row), the row of an
    // identifier (none when there is no such row), and a row read back whole (none for a finished
    // handle or a row that is gone or unreadable).
    common::Result<ZEPMessageRecordRef> copyMessageForGUID(ZEPMessageTable table, std::string_view guid);
    common::Result<ZEPMessageRecordRef> createFromRecordID(ZEPMessageTable table, std::int64_t identifier);
    common::Result<ZEPMessageRecordRef> createFromRecordIDUnlocked(ZEPMessageTable table, std::int64_t identifier);
    common::Result<std::optional<IncomingMessageRecord>> bulkCopyIncoming(const ZEPMessageRecordRef& record);
    common::Result<std::optional<OutgoingMessageRecord>> bulkCopyOutgoing(const ZEPMessageRecordRef& record);
    // The row's guid and date; none (0) for no handle, a finished one or a row that is gone.
    common::Result<std::optional<std::string>> copyGUID(const ZEPMessageRecordRef& record);
    common::Result<std::optional<std::string>> copyGUIDUnlocked(const ZEPMessageRecordRef& record);
    common::Result<std::int64_t> getDate(const ZEPMessageRecordRef& record);
    // The handle's identifier; 0 (logged) for no handle.
    static std::int64_t getIdentifier(const ZEPMessageRecordRef& record);
    // Sets is_sent of an outgoing row; no handle is an error.
    common::Result<void> setIsSent(const ZEPMessageRecordRef& record, bool sent);
    // Handles of the rows in row order: outgoing ones of a sent state, priority and environment
    // (at most `limit`), incoming ones of an environment and priority, and topic when given (at
    // most 100).
    common::Result<std::vector<ZEPMessageRecordRef>> copyOutgoingMessagesWithPriorityUpToLimit(
        std::int64_t priority, std::size_t limit, bool isSent, std::string_view environment);
    common::Result<std::vector<ZEPMessageRecordRef>> copyIncomingMessagesWithPriorityForTopic(
        std::int64_t priority, const std::optional<std::string>& topic, std::string_view environment);

    // Sections (above).
    using Block = std::function<common::Result<void>()>;
    using DatabaseBlock = std::function<common::Result<void>(platform::sqlite::Database&)>;
    using QueryBlock = std::function<common::Result<void>(platform::sqlite::Statement&)>;
    enum class Section { Locked, Unlocked };
    enum class Access { Reading, Writing };
    common::Result<void> perform(Section section, const Block& block, bool setUp = true);
    common::Result<void> performForDatabase(Section section, Access access, const DatabaseBlock& block);
    common::Result<void> performForQuery(Section section, Access access, std::string_view sql, const QueryBlock& block);

    common::Result<void> performLocked(const Block& block) { return perform(Section::Locked, block); }
    common::Result<void> performUnlocked(const Block& block) { return perform(Section::Unlocked, block); }
    common::Result<void> performLockedSectionForMessageStoreWithoutInitialize(const Block& block) {
        return perform(Section::Locked, block, false);
    }
    common::Result<void> performLockedSectionForMessageStore(const Block& block) { return performLocked(block); }
    common::Result<void> performUnlockedSectionForMessageStore(const Block& block) { return performUnlocked(block); }
    common::Result<void> performLockedSectionUsingSpinLock(platform::SectionLock& lock, const Block& block);
    common::Result<void> performLockedSectionForDatabase(const DatabaseBlock& block) {
        return performForDatabase(Section::Locked, Access::Reading, block);
    }
    common::Result<void> performUnlockedSectionForDatabase(const DatabaseBlock& block) {
        return performForDatabase(Section::Unlocked, Access::Reading, block);
    }
    common::Result<void> performLockedSectionForConnectionForReading(const DatabaseBlock& block) {
        return performForDatabase(Section::Locked, Access::Reading, block);
    }
    common::Result<void> performLockedSectionForConnectionForWriting(const DatabaseBlock& block) {
        return performForDatabase(Section::Locked, Access::Writing, block);
    }
    common::Result<void> performUnlockedSectionForConnectionForReading(const DatabaseBlock& block) {
        return performForDatabase(Section::Unlocked, Access::Reading, block);
    }
    common::Result<void> performUnlockedSectionForConnectionForWriting(const DatabaseBlock& block) {
        return performForDatabase(Section::Unlocked, Access::Writing, block);
    }
    common::Result<void> performLockedSectionForQueryForReading(std::string_view sql, const QueryBlock& block) {
        return performForQuery(Section::Locked, Access::Reading, sql, block);
    }
    common::Result<void> performLockedSectionForQueryForWriting(std::string_view sql, const QueryBlock& block) {
        return performForQuery(Section::Locked, Access::Writing, sql, block);
    }
    common::Result<void> performUnlockedSectionForQueryForReading(std::string_view sql, const QueryBlock& block) {
        return performForQuery(Section::Unlocked, Access::Reading, sql, block);
    }
    common::Result<void> performUnlockedSectionForQueryForWriting(std::string_view sql, const QueryBlock& block) {
        return performForQuery(Section::Unlocked, Access::Writing, sql, block);
    }

    // Opens (and sets up or upgrades) the file unless open.
    common::Result<void> open();
    // Saves, closes and logs each step; nothing when closed.
    void closeDatabase();
    bool isOpen() const;
    // The version the file records (opening it); 0 when there is no file.
    int schemaVersion();
    // Pages SQLite caches per connection.
    common::Result<void> setDefaultPageCacheSize(int pages);
    const std::string& path() const;

private:
    common::Result<platform::sqlite::Database*> database();
    // The handle of the row just inserted into `table`.
    ZEPMessageRecordRef recordCreated(ZEPMessageTable table);
    // Runs `read` on the row of a live handle of `table`: in a locked section under the handle's
    // lock, or (`underHandleLock` false) in an unlocked one; false when there is no such row. No
    // handle logs "NULL message passed to" `caller`.
    common::Result<bool> copyRow(const ZEPMessageRecordRef& record, ZEPMessageTable table, const char* caller,
                                 bool underHandleLock, const QueryBlock& read);
    common::Result<std::optional<std::string>> copyGUIDOf(const ZEPMessageRecordRef& record, bool unlocked);
    common::Result<std::vector<ZEPMessageRecordRef>> copyHandles(ZEPMessageTable table, std::string_view sql,
                                                                 const QueryBlock& bind);

    std::unique_ptr<platform::sqlite::Database> db_;
};

}  // namespace zepd
