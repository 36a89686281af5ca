#pragma once
// The push daemon's SQLite store of incoming and outgoing messages ("zep.db", protection class
// UntilFirstUnlock). Opened lazily on first use, upgraded from older schema versions on open,
// moved aside and started afresh when the file fails its integrity check; its worker
// (ZEPMessageStoreWorker.h) closes it when idle. Writes are synchronous: a push is acknowledged to
// the server only after its insert reported success. Confined to its owner's queue (the daemon
// runs it on an I/O queue); no locks.

#include <chrono>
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

    // Handles on rows: the oldest row of a guid (none for an empty guid or no row), and a row read
    // back whole (none for a finished handle or a row that is gone or unreadable).
    common::Result<ZEPMessageRecordRef> copyMessageForGUID(ZEPMessageTable table, std::string_view guid);
    common::Result<std::optional<IncomingMessageRecord>> bulkCopyIncoming(const ZEPMessageRecordRef& record);
    common::Result<std::optional<OutgoingMessageRecord>> bulkCopyOutgoing(const ZEPMessageRecordRef& record);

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
    // The row of a live handle as a statement stepped onto it; none when there is none.
    common::Result<bool> selectRecord(const ZEPMessageRecordRef& record, ZEPMessageTable table, const char* caller,
                                      std::optional<platform::sqlite::Statement>& row);

    std::unique_ptr<platform::sqlite::Database> db_;
};

}  // namespace zepd
