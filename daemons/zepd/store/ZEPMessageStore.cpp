#include "daemons/zepd/store/ZEPMessageStore.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/SqliteError.h"

namespace zepd {
namespace {

namespace sqlite = platform::sqlite;

const common::Log kZEPMessageStoreLog{"com.tamsor.zepd", "store"};

constexpr const char* kCreateIncoming =
    "CREATE TABLE IF NOT EXISTS incoming_message (guid TEXT, token BLOB, topic TEXT, environment TEXT, "
    "correlation_identifier TEXT, payload BLOB, from_storage INTEGER, last_from_storage INTEGER, message_id INTEGER, "
    "priority INTEGER, date INTEGER, tracing_enabled INTEGER, tracing_uuid BLOB);"
    "CREATE INDEX IF NOT EXISTS incoming_message_guid ON incoming_message (guid);"
    "CREATE INDEX IF NOT EXISTS incoming_message_environment ON incoming_message (environment, priority, topic);";
constexpr const char* kCreateOutgoing =
    "CREATE TABLE IF NOT EXISTS outgoing_message (guid TEXT, sender_token_name TEXT, topic TEXT, environment TEXT, "
    "payload BLOB, is_sent INTEGER, message_id INTEGER, identifier INTEGER, priority INTEGER, payload_format INTEGER, "
    "timeout INTEGER, date INTEGER);"
    "CREATE INDEX IF NOT EXISTS outgoing_message_guid ON outgoing_message (guid);";
constexpr const char* kIncomingColumns =
    "SELECT ROWID, guid, token, topic, environment, correlation_identifier, payload, from_storage, last_from_storage, "
    "message_id, priority, date, tracing_enabled, tracing_uuid FROM incoming_message ";
constexpr const char* kOutgoingColumns =
    "SELECT ROWID, guid, sender_token_name, topic, environment, payload, is_sent, message_id, identifier, priority, "
    "payload_format, timeout, date FROM outgoing_message ";

enum Table : unsigned { kIncomingTable = 1, kOutgoingTable = 2 };

// Drops a table and makes it again in today's layout; a failed drop is logged with SQLite's word.
common::Result<void> recreateTable(sqlite::Database& db, const char* name, const char* create) {
    const std::string drop = std::string("DROP TABLE IF EXISTS ") + name;
    if (auto dropped = db.executeScript(drop); !dropped) {
        kZEPMessageStoreLog.error("ZEPMessageStore - %{public}s SQLiteResult: %d SQLite Message: %{public}s", drop,
                                  sqlite::primaryResultCode(dropped.error()), dropped.error().description());
        return dropped;
    }
    return db.executeScript(create);
}

common::Result<void> recreate(sqlite::Database& db, unsigned tables) {
    if (tables & kIncomingTable) TRY(recreateTable(db, "incoming_message", kCreateIncoming));
    if (tables & kOutgoingTable) TRY(recreateTable(db, "outgoing_message", kCreateOutgoing));
    return {};
}

// A schema step that says what it does, then drops and remakes `tables`.
sqlite::SchemaStep recreating(unsigned tables, const char* because = nullptr) {
    return [tables, because](sqlite::Database& db) {
        if (because) kZEPMessageStoreLog.log("%{public}s", std::string(because));
        return recreate(db, tables);
    };
}

sqlite::DatabaseOptions storeOptions(const platform::Queue& queue) {
    sqlite::DatabaseOptions options;
    options.mode = 0600;
    options.protection = common::fs::ProtectionClass::UntilFirstUnlock;
    options.autoVacuum = sqlite::AutoVacuum::Incremental;
    options.journal = sqlite::Journal::WriteAhead;
    // Every commit reaches the disk before it returns: a push is acknowledged to the server
    // only once it is stored, so a power cut must not lose it.
    options.synchronous = sqlite::Synchronous::Full;
    options.foreignKeys = true;
    // A damaged file is reindexed and vacuumed, and upgraded all the same: the pushes it still
    // holds are worth more than a fresh file.
    options.integrity = sqlite::Integrity::CheckAndRepair;
    options.queue = queue;

    sqlite::Schema& schema = options.schema;
    schema.version = ZEPMessageStore::kSchemaVersion;
    schema.create = recreating(kIncomingTable | kOutgoingTable);
    schema.oldestUpgradable = ZEPMessageStore::kOldestMigratableVersion;  // no known way up from below
    schema.discard = recreating(kIncomingTable | kOutgoingTable);
    schema.vacuumAfterUpgrade = true;
    schema.willUpgrade = [](int from, int to) {
        kZEPMessageStoreLog.log("ZEPMessageStore - Migrating database from version %d to version %d", from, to);
    };
    schema.didUpgrade = [](int from, int to, std::chrono::nanoseconds took) {
        kZEPMessageStoreLog.log("ZEPMessageStore - Migrated database from version %d to version %d in %.3f seconds",
                                from, to, std::chrono::duration<double>(took).count());
    };
    schema.migrations = {
        {7001, [](sqlite::Database& db) { return db.executeScript("DELETE FROM outgoing_message WHERE priority != 1;"); }},
        {7002, recreating(kIncomingTable, "Adding priority to incoming messages.")},
        {7003, recreating(kOutgoingTable, "Adding identifier to outgoing messages.")},
        {7004, recreating(kOutgoingTable, "Flushing deprecated storage of outgoing messages.")},
        {7005, recreating(kIncomingTable | kOutgoingTable, "Unifying the schemas of both platforms.")},
        {8001, recreating(kIncomingTable, "adding correlation identifier.")},
        {10002, recreating(kIncomingTable, "adding tracing enabled and tracing uuid.")},
    };
    return options;
}

const char* selectListOf(ZEPMessageTable table) {
    return table == ZEPMessageTable::Outgoing ? kOutgoingColumns : kIncomingColumns;
}

std::string newGuid() { return common::Uuid::random().string(); }

// Columns may hold NULL (older builds bound empty values as NULL); they read as empty.
common::Result<std::string> textOrEmpty(const sqlite::Statement& row, int column) {
    return TRY(row.optionalText(column)).value_or(std::string());
}
common::Result<common::Bytes> bytesOrEmpty(const sqlite::Statement& row, int column) {
    return TRY(row.optionalBlob(column)).value_or(common::Bytes());
}
common::Result<std::int64_t> integerOrZero(const sqlite::Statement& row, int column) {
    return TRY(row.optionalInteger(column)).value_or(0);
}

// None for a row whose payload is no dictionary or that has no topic.
common::Result<std::optional<IncomingMessageRecord>> readIncoming(const sqlite::Statement& row) {
    IncomingMessageRecord m;
    m.guid = TRY(textOrEmpty(row, 1));
    m.token = TRY(bytesOrEmpty(row, 2));
    m.topic = TRY(textOrEmpty(row, 3));
    m.environment = TRY(textOrEmpty(row, 4));
    m.correlationIdentifier = TRY(textOrEmpty(row, 5));
    const common::Bytes payload = TRY(bytesOrEmpty(row, 6));
    auto userInfo = common::plist::readBinary(payload);
    if (!userInfo || !userInfo->isDictionary() || m.topic.empty()) {
        kZEPMessageStoreLog.error("ZEPMessageStore could not create userInfo %{private}@ or topic %{public}s from payload %{private}@",
                                  userInfo ? *userInfo : common::Value(), m.topic.empty() ? std::string("(null)") : m.topic,
                                  common::Value(payload));
        return std::nullopt;
    }
    m.userInfo = std::move(*userInfo);
    m.fromStorage = TRY(integerOrZero(row, 7)) != 0;
    m.lastFromStorage = TRY(integerOrZero(row, 8)) != 0;
    m.messageId = TRY(integerOrZero(row, 9));
    m.priority = TRY(integerOrZero(row, 10));
    m.date = TRY(integerOrZero(row, 11));
    m.tracingEnabled = TRY(integerOrZero(row, 12)) != 0;
    m.tracingUUID = TRY(bytesOrEmpty(row, 13));
    return m;
}

common::Result<OutgoingMessageRecord> readOutgoing(const sqlite::Statement& row) {
    OutgoingMessageRecord m;
    m.guid = TRY(textOrEmpty(row, 1));
    m.senderTokenName = TRY(textOrEmpty(row, 2));
    m.topic = TRY(textOrEmpty(row, 3));
    m.environment = TRY(textOrEmpty(row, 4));
    if (auto userInfo = common::plist::readBinary(TRY(bytesOrEmpty(row, 5)))) m.userInfo = std::move(*userInfo);
    m.isSent = TRY(integerOrZero(row, 6)) != 0;
    m.messageId = TRY(integerOrZero(row, 7));
    m.identifier = TRY(integerOrZero(row, 8));
    m.priority = TRY(integerOrZero(row, 9));
    m.payloadFormat = TRY(integerOrZero(row, 10));
    m.timeout = TRY(integerOrZero(row, 11));
    m.date = TRY(integerOrZero(row, 12));
    return m;
}

}  // namespace

common::Result<std::string> ZEPMessageStore::prepareDefaultPath() {
    const auto mobile = common::fs::userNamed("mobile");
    if (!mobile) return common::fail(common::PlatformError::NotFound, "the device has no mobile user");
    std::string directory = mobile->home;
    for (const char* part : {"Library", "Verrowmark"}) {
        directory += std::string("/") + part;
        const std::filesystem::path host = common::fs::hostPath(directory);
        std::error_code error;
        if (std::filesystem::create_directory(host, error)) {
            if (::chown(host.c_str(), mobile->uid, mobile->gid) != 0)
                return common::fail(common::Error::posix(errno, "giving " + directory + " to mobile"));
        } else if (error) {
            return common::fail(common::Error::posix(error.value(), "making " + directory));
        }
    }
    return directory + "/zep.db";
}

ZEPMessageStore::ZEPMessageStore(std::string devicePath, platform::Queue queue)
    : db_(std::make_unique<sqlite::Database>(std::move(devicePath), storeOptions(queue))) {}

ZEPMessageStore::~ZEPMessageStore() = default;

common::Result<void> ZEPMessageStore::open() {
    TRY(database());
    return {};
}

void ZEPMessageStore::closeDatabase() {
    if (!db_->isOpen()) return;
    // Every write is committed when it returns: saving leaves nothing to do but say so.
    kZEPMessageStoreLog.info("ZEPMessageStore - Saving database.");
    kZEPMessageStoreLog.info("ZEPMessageStore - Destroying database.");
    db_->close();
    kZEPMessageStoreLog.info("ZEPMessageStore - Closed database.");
}

int ZEPMessageStore::schemaVersion() {
    std::error_code error;
    if (!std::filesystem::exists(db_->hostPath(), error)) return 0;
    auto db = database();
    if (!db) return 0;
    auto version = (*db)->prepare("PRAGMA user_version");
    if (!version || !version->step().value_or(false)) return 0;
    return static_cast<int>(version->integer(0).value_or(0));
}

common::Result<void> ZEPMessageStore::setDefaultPageCacheSize(int pages) {
    sqlite::Database* db = TRY(database());
    return db->executeScript("PRAGMA cache_size = " + std::to_string(pages) + ";");
}
bool ZEPMessageStore::isOpen() const { return db_->isOpen(); }
const std::string& ZEPMessageStore::path() const { return db_->devicePath(); }

common::Result<sqlite::Database*> ZEPMessageStore::database() {
    if (db_->isOpen()) return db_.get();
    kZEPMessageStoreLog.info("ZEPMessageStore - Initializing database on thread: %{public}s", db_->queue().label());
    if (auto opened = db_->open(); !opened) {
        if (opened.error().is(sqlite::kSqliteErrorDomain, static_cast<std::int64_t>(sqlite::SqliteCode::NewerSchema)))
            kZEPMessageStoreLog.error("ZEPMessageStore - Downgrading to a build with a different ZEP database version is unsupported :(");
        else kZEPMessageStoreLog.error("ZEPMessageStore - Cannot open the database: %{public}@", opened.error());
        return common::Unexpected(opened.error());
    }
    for (const char* pragma : {"PRAGMA auto_vacuum = 2;", "PRAGMA journal_mode = wal;", "PRAGMA foreign_keys = ON;"})
        kZEPMessageStoreLog.info("ZEPMessageStore - Configured the connection: %{public}s", std::string(pragma));
    return db_.get();
}

// Sections.

common::Result<void> ZEPMessageStore::perform(Section section, const Block& block, bool setUp) {
    auto run = [&]() -> common::Result<void> {
        if (setUp) TRY(database());
        return block();
    };
    const platform::Queue& queue = db_->queue();
    if (section == Section::Unlocked) platform::QueueChecker(queue).assertCurrent();
    if (queue.isCurrent()) return run();
    return queue.syncValue(run);
}

common::Result<void> ZEPMessageStore::performForDatabase(Section section, Access access, const DatabaseBlock& block) {
    return perform(section, [&]() -> common::Result<void> {
        sqlite::Database* db = TRY(database());
        if (access == Access::Writing) return db->transaction([&] { return block(*db); });
        return block(*db);
    });
}

common::Result<void> ZEPMessageStore::performForQuery(Section section, Access access, std::string_view sql,
                                                      const QueryBlock& block) {
    return performForDatabase(section, access, [&](sqlite::Database& db) -> common::Result<void> {
        sqlite::Statement statement = TRY(db.cached(sql));
        return block(statement);
    });
}

common::Result<void> ZEPMessageStore::performLockedSectionUsingSpinLock(platform::SectionLock& lock, const Block& block) {
    return performLocked([&] { return lock.with(block); });
}

// Incoming messages.

common::Result<std::string> ZEPMessageStore::storeIncomingMessage(IncomingMessageRecord message,
                                                                  std::string_view environment) {
    auto payload = common::plist::writeBinary(message.userInfo);
    if (!payload) return common::fail(payload.error().context("encoding the push's user information"));
    std::string guid = newGuid();
    TRY(performLockedSectionForConnectionForWriting([&](sqlite::Database& db) -> common::Result<void> {
        if (message.priority == kLowPriority)
            TRY(deleteLowPriorityIncomingMessagesForTopic(message.topic, environment, {message.token}));
        auto stored = db.execute(
            "INSERT INTO incoming_message (guid, token, topic, environment, correlation_identifier, payload, "
            "from_storage, last_from_storage, message_id, priority, date, tracing_enabled, tracing_uuid) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
            guid, message.token, message.topic, environment, message.correlationIdentifier, *payload,
            message.fromStorage, message.lastFromStorage, message.messageId, message.priority, message.date,
            message.tracingEnabled, message.tracingUUID);
        if (!stored) return common::Unexpected(stored.error().context("storing a push"));
        recordCreated(ZEPMessageTable::Incoming);
        return {};
    }));
    return guid;
}

common::Result<void> ZEPMessageStore::deleteIncomingMessageWithGUID(std::string_view guid) {
    kZEPMessageStoreLog.info("ZEPMessageStore - ZEPIncomingMessageRecordDeleteMessageForGUID %{public}s", std::string(guid));
    if (guid.empty()) return {};
    return performLockedSectionForQueryForWriting("DELETE FROM incoming_message WHERE guid = ?",
                                                  [&](sqlite::Statement& remove) -> common::Result<void> {
                                                      TRY(remove.bindAll(guid));
                                                      TRY(remove.step());
                                                      return {};
                                                  });
}

common::Result<void> ZEPMessageStore::deleteLowPriorityIncomingMessagesForTopic(std::string_view topic,
                                                                                std::string_view environment,
                                                                                const std::vector<common::Bytes>& tokens) {
    if (topic.empty() || environment.empty()) return {};
    for (const common::Bytes& token : tokens) {
        kZEPMessageStoreLog.info("ZEPMessageStore - ZEPIncomingMessageRecordDeleteMessagesForTopic %{public}s %lld environment %{public}s",
                  std::string(topic), static_cast<long long>(kLowPriority), std::string(environment));
        TRY(performLockedSectionForQueryForWriting(
            "DELETE FROM incoming_message WHERE priority = ? AND topic = ? AND environment = ? AND token = ?",
            [&](sqlite::Statement& remove) -> common::Result<void> {
                TRY(remove.bindAll(kLowPriority, topic, environment, token));
                TRY(remove.step());
                return {};
            }));
    }
    return {};
}

common::Result<void> ZEPMessageStore::deleteStaleIncomingLowPriorityMessagesForEnvironment(std::string_view environment,
                                                                                           std::int64_t now) {
    const std::int64_t threshold = now - kStaleLowPriorityAge;
    kZEPMessageStoreLog.info("ZEPMessageStore - ZEPIncomingMessageRecordDeleteMessagesOlderThanDate environment %{public}s  %lld "
              "timeThreshold %lld",
              std::string(environment), static_cast<long long>(kLowPriority), static_cast<long long>(threshold));
    if (environment.empty()) return {};
    return performLockedSectionForQueryForWriting(
        // Rows come in date order, so everything up to the newest stale row is stale; the
        // environment is matched on both sides and that row itself goes too, so no other
        // environment's pushes and no stale row survive.
        "DELETE FROM incoming_message WHERE priority = ? AND environment = ? AND ROWID <= IFNULL(   (   SELECT MAX(m.ROWID) "
        "FROM incoming_message m   WHERE m.environment = ?   AND m.priority = ?   AND m.date < ?   ), 0) ",
        [&](sqlite::Statement& remove) -> common::Result<void> {
            TRY(remove.bindAll(kLowPriority, environment, environment, kLowPriority, threshold));
            TRY(remove.step());
            return {};
        });
}

common::Result<std::vector<std::string>> ZEPMessageStore::pendingLowPriorityIncomingMessageTopicsForEnvironment(
    std::string_view environment, const std::vector<common::Bytes>& tokens) {
    std::vector<std::string> topics;
    for (const common::Bytes& token : tokens) {
        TRY(performLockedSectionForQueryForReading(
            "SELECT topic FROM incoming_message WHERE priority = ? AND environment = ? AND token = ?",
            [&](sqlite::Statement& select) -> common::Result<void> {
                TRY(select.bindAll(kLowPriority, environment, token));
                while (TRY(select.step())) topics.push_back(TRY(textOrEmpty(select, 0)));
                return {};
            }));
    }
    return topics;
}

common::Result<std::vector<ZEPMessageRecordRef>> ZEPMessageStore::copyIncomingMessagesWithPriorityForTopic(
    std::int64_t priority, const std::optional<std::string>& topic, std::string_view environment) {
    const std::string sql = std::string(kIncomingColumns) + "WHERE environment = ? AND priority = ? " +
                            (topic ? "AND topic = ? " : "") + "ORDER BY ROWID ASC LIMIT " +
                            std::to_string(kIncomingQueryLimit);
    return copyHandles(ZEPMessageTable::Incoming, sql, [&](sqlite::Statement& select) -> common::Result<void> {
        TRY(select.bindAll(environment, priority));
        if (topic) TRY(select.bind(3, *topic));
        return {};
    });
}

common::Result<std::vector<IncomingMessageRecord>> ZEPMessageStore::incomingMessagesForTopic(
    const std::optional<std::string>& topic, std::int64_t priority, std::string_view environment,
    const std::optional<std::vector<common::Bytes>>& tokens) {
    std::vector<IncomingMessageRecord> messages;
    if (environment.empty()) return messages;
    TRY(performLocked([&]() -> common::Result<void> {
        for (const ZEPMessageRecordRef& record : TRY(copyIncomingMessagesWithPriorityForTopic(priority, topic, environment))) {
            // Unreadable rows are skipped.
            auto read = bulkCopyIncoming(record);
            if (!read || !*read) continue;
            if (tokens && std::find(tokens->begin(), tokens->end(), (*read)->token) == tokens->end()) continue;
            messages.push_back(std::move(**read));
        }
        return {};
    }));
    return messages;
}

common::Result<std::vector<IncomingMessageRecord>> ZEPMessageStore::incomingHighPriorityMessagesForEnvironment(
    std::string_view environment, const std::optional<std::vector<common::Bytes>>& tokens) {
    return incomingMessagesForTopic(std::nullopt, kHighPriority, environment, tokens);
}

// Outgoing messages.

common::Result<std::string> ZEPMessageStore::storeOutgoingMessage(OutgoingMessageRecord message,
                                                                  std::string_view environment) {
    auto payload = common::plist::writeBinary(message.userInfo);
    if (!payload) {
        kZEPMessageStoreLog.error("Dropping message - no payload data");
        return common::fail(payload.error().context("encoding the message's user information"));
    }
    std::string guid = newGuid();
    TRY(performLockedSectionForConnectionForWriting([&](sqlite::Database& db) -> common::Result<void> {
        auto stored = db.execute("INSERT INTO outgoing_message (guid, sender_token_name, topic, environment, payload, "
                                 "is_sent, message_id, identifier, priority, payload_format, timeout, date) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                                 guid, message.senderTokenName, message.topic, environment, *payload, message.isSent,
                                 message.messageId, message.identifier, message.priority, message.payloadFormat,
                                 message.timeout, message.date);
        if (!stored) return common::Unexpected(stored.error().context("storing an outgoing message"));
        recordCreated(ZEPMessageTable::Outgoing);
        return {};
    }));
    return guid;
}

common::Result<void> ZEPMessageStore::deleteOutgoingMessageWithGUID(std::string_view guid) {
    kZEPMessageStoreLog.info("ZEPMessageStore - ZEPOutgoingMessageRecordDeleteMessageForGUID %{public}s", std::string(guid));
    if (guid.empty()) return {};
    return performLockedSectionForQueryForWriting("DELETE FROM outgoing_message WHERE guid = ?",
                                                  [&](sqlite::Statement& remove) -> common::Result<void> {
                                                      TRY(remove.bindAll(guid));
                                                      TRY(remove.step());
                                                      return {};
                                                  });
}

common::Result<void> ZEPMessageStore::markMessageWithGUIDAsSent(std::string_view guid, bool sent) {
    if (guid.empty()) return {};
    ZEPMessageRecordRef record = TRY(copyMessageForGUID(ZEPMessageTable::Outgoing, guid));
    if (!record) {
        kZEPMessageStoreLog.fault("Unable to find outgoing message record for guid %{public}s", std::string(guid));
        return common::fail(common::PlatformError::NotFound, "no outgoing message record for guid " + std::string(guid));
    }
    return setIsSent(record, sent);
}

common::Result<void> ZEPMessageStore::setIsSent(const ZEPMessageRecordRef& record, bool sent) {
    if (!record || record->table() != ZEPMessageTable::Outgoing) {
        kZEPMessageStoreLog.error("NULL message passed when trying to set property isSent");
        return common::fail(common::PlatformError::Invalid, "NULL message passed when trying to set property isSent");
    }
    return performLockedSectionUsingSpinLock(record->lock(), [&]() -> common::Result<void> {
        return performUnlockedSectionForQueryForWriting(
            "UPDATE outgoing_message SET is_sent = ? WHERE ROWID = ?", [&](sqlite::Statement& update) -> common::Result<void> {
                TRY(update.bindAll(sent, record->identifierLocked()));
                TRY(update.step());
                return {};
            });
    });
}

common::Result<void> ZEPMessageStore::markAllOutgoingMessagesAsUnsent() {
    return performLockedSectionForQueryForWriting("UPDATE outgoing_message SET is_sent = 0",
                                                  [](sqlite::Statement& update) -> common::Result<void> {
                                                      TRY(update.step());
                                                      return {};
                                                  });
}

common::Result<std::vector<ZEPMessageRecordRef>> ZEPMessageStore::copyOutgoingMessagesWithPriorityUpToLimit(
    std::int64_t priority, std::size_t limit, bool isSent, std::string_view environment) {
    return copyHandles(ZEPMessageTable::Outgoing,
                       std::string(kOutgoingColumns) +
                           "WHERE is_sent = ? AND priority = ? AND environment = ? ORDER BY ROWID ASC LIMIT ?",
                       [&](sqlite::Statement& select) {
                           return select.bindAll(isSent, priority, environment, static_cast<std::int64_t>(limit));
                       });
}

common::Result<std::vector<OutgoingMessageRecord>> ZEPMessageStore::outgoingMessagesWithPriority(
    std::int64_t priority, std::size_t limit, bool isSent, std::string_view environment) {
    std::vector<OutgoingMessageRecord> messages;
    TRY(performLocked([&]() -> common::Result<void> {
        for (const ZEPMessageRecordRef& record : TRY(copyOutgoingMessagesWithPriorityUpToLimit(priority, limit, isSent, environment))) {
            auto read = bulkCopyOutgoing(record);
            if (read && *read) messages.push_back(std::move(**read));  // unreadable rows are skipped
        }
        return {};
    }));
    return messages;
}

common::Result<ZEPMessageStore::NextTimeout> ZEPMessageStore::nextTimeoutForMessagesWithPriority(
    std::int64_t priority, std::string_view environment) {
    NextTimeout next;
    TRY(performLockedSectionForQueryForReading(
        "SELECT MIN(timeout+date), COUNT(*) FROM outgoing_message WHERE priority = ? AND environment = ? AND is_sent = 0",
        [&](sqlite::Statement& select) -> common::Result<void> {
            TRY(select.bindAll(priority, environment));
            if (TRY(select.step())) {
                next.instant = TRY(select.optionalInteger(0));
                next.unsentCount = TRY(select.integer(1));
            }
            return {};
        }));
    return next;
}

// Record handles.

ZEPMessageRecordRef ZEPMessageStore::recordCreated(ZEPMessageTable table) {
    auto record = std::make_shared<ZEPMessageRecordHandle>(table, db_->lastInsertRowId());
    kZEPMessageStoreLog.info("ZEPMessageStore - New message record [%{public}s] has ID [%lld].", record->description(),
              static_cast<long long>(record->identifier()));
    return record;
}

common::Result<std::vector<ZEPMessageRecordRef>> ZEPMessageStore::copyHandles(ZEPMessageTable table, std::string_view sql,
                                                                              const QueryBlock& bind) {
    std::vector<ZEPMessageRecordRef> records;
    TRY(performLockedSectionForQueryForReading(sql, [&](sqlite::Statement& select) -> common::Result<void> {
        TRY(bind(select));
        while (TRY(select.step())) records.push_back(std::make_shared<ZEPMessageRecordHandle>(table, TRY(select.integer(0))));
        return {};
    }));
    return records;
}

common::Result<ZEPMessageRecordRef> ZEPMessageStore::copyMessageForGUID(ZEPMessageTable table, std::string_view guid) {
    kZEPMessageStoreLog.info("%{public}sCopyMessageForGUID [%{public}s]", std::string(ZEPMessageRecordTypeName(table)), std::string(guid));
    if (guid.empty()) return ZEPMessageRecordRef();
    auto records = TRY(copyHandles(table, std::string(selectListOf(table)) + "WHERE guid = ? ORDER BY ROWID ASC;",
                                   [&](sqlite::Statement& select) { return select.bindAll(guid); }));
    return records.empty() ? ZEPMessageRecordRef() : records.front();
}

namespace {

common::Result<bool> rowExists(sqlite::Statement& select, std::int64_t identifier) {
    TRY(select.bindAll(identifier));
    return select.step();
}

}  // namespace

common::Result<ZEPMessageRecordRef> ZEPMessageStore::createFromRecordID(ZEPMessageTable table, std::int64_t identifier) {
    ZEPMessageRecordRef record;
    TRY(performLocked([&]() -> common::Result<void> {
        record = TRY(createFromRecordIDUnlocked(table, identifier));
        return {};
    }));
    return record;
}

common::Result<ZEPMessageRecordRef> ZEPMessageStore::createFromRecordIDUnlocked(ZEPMessageTable table,
                                                                                std::int64_t identifier) {
    bool exists = false;
    TRY(performUnlockedSectionForQueryForReading(std::string(selectListOf(table)) + "WHERE ROWID = ?",
                                                 [&](sqlite::Statement& select) -> common::Result<void> {
                                                     exists = TRY(rowExists(select, identifier));
                                                     return {};
                                                 }));
    return exists ? std::make_shared<ZEPMessageRecordHandle>(table, identifier) : ZEPMessageRecordRef();
}

common::Result<bool> ZEPMessageStore::copyRow(const ZEPMessageRecordRef& record, ZEPMessageTable table, const char* caller,
                                              bool underHandleLock, const QueryBlock& read) {
    if (!record || record->table() != table) {
        kZEPMessageStoreLog.error("ZEPMessageStore - NULL message passed to %{public}s", std::string(caller));
        return false;
    }
    bool found = false;
    auto copy = [&]() -> common::Result<void> {
        const std::int64_t identifier = underHandleLock ? record->identifierLocked() : record->identifier();
        if (identifier < 0) return {};
        return performUnlockedSectionForQueryForReading(std::string(selectListOf(table)) + "WHERE ROWID = ?",
                                                        [&](sqlite::Statement& row) -> common::Result<void> {
                                                            found = TRY(rowExists(row, identifier));
                                                            return found ? read(row) : common::Result<void>();
                                                        });
    };
    if (underHandleLock) TRY(performLockedSectionUsingSpinLock(record->lock(), copy));
    else TRY(copy());
    return found;
}

common::Result<std::optional<IncomingMessageRecord>> ZEPMessageStore::bulkCopyIncoming(const ZEPMessageRecordRef& record) {
    std::optional<IncomingMessageRecord> copied;
    TRY(copyRow(record, ZEPMessageTable::Incoming, "ZEPIncomingMessageRecordBulkCopy", true,
                [&](sqlite::Statement& row) -> common::Result<void> {
                    copied = TRY(readIncoming(row));
                    return {};
                }));
    return copied;
}

common::Result<std::optional<OutgoingMessageRecord>> ZEPMessageStore::bulkCopyOutgoing(const ZEPMessageRecordRef& record) {
    std::optional<OutgoingMessageRecord> copied;
    TRY(copyRow(record, ZEPMessageTable::Outgoing, "ZEPOutgoingMessageRecordBulkCopy", true,
                [&](sqlite::Statement& row) -> common::Result<void> {
                    copied = TRY(readOutgoing(row));
                    return {};
                }));
    return copied;
}

namespace {

// The member's prototype, as its "NULL message" line names it.
std::string prototypeOf(ZEPMessageTable table, bool guid, bool unlocked) {
    const std::string family = table == ZEPMessageTable::Outgoing ? "ZEPOutgoingMessageRecord" : "ZEPIncomingMessageRecord";
    if (!guid) return "int64_t " + family + "GetDate(" + family + "Ref)";
    return "String " + family + (unlocked ? "CopyGUIDUnlocked" : "CopyGUID") + "(Allocator, " + family + "Ref)";
}

ZEPMessageTable tableOf(const ZEPMessageRecordRef& record) {
    return record ? record->table() : ZEPMessageTable::Outgoing;
}

}  // namespace

common::Result<std::optional<std::string>> ZEPMessageStore::copyGUID(const ZEPMessageRecordRef& record) {
    return copyGUIDOf(record, false);
}

common::Result<std::optional<std::string>> ZEPMessageStore::copyGUIDUnlocked(const ZEPMessageRecordRef& record) {
    return copyGUIDOf(record, true);
}

common::Result<std::optional<std::string>> ZEPMessageStore::copyGUIDOf(const ZEPMessageRecordRef& record, bool unlocked) {
    std::optional<std::string> guid;
    TRY(copyRow(record, tableOf(record), prototypeOf(tableOf(record), true, unlocked).c_str(), !unlocked,
                [&](sqlite::Statement& row) -> common::Result<void> {
                    guid = TRY(textOrEmpty(row, 1));
                    return {};
                }));
    return guid;
}

common::Result<std::int64_t> ZEPMessageStore::getDate(const ZEPMessageRecordRef& record) {
    std::int64_t date = 0;
    const int column = tableOf(record) == ZEPMessageTable::Outgoing ? 12 : 11;
    TRY(copyRow(record, tableOf(record), prototypeOf(tableOf(record), false, false).c_str(), true,
                [&](sqlite::Statement& row) -> common::Result<void> {
                    date = TRY(integerOrZero(row, column));
                    return {};
                }));
    return date;
}

std::int64_t ZEPMessageStore::getIdentifier(const ZEPMessageRecordRef& record) {
    if (!record) {
        kZEPMessageStoreLog.info("ZEPMessageStore - Attempted to get record identifier for NULL message record: %{public}s", "(null)");
        return 0;
    }
    return record->identifier();
}

}  // namespace zepd
