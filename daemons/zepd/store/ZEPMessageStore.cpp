#include "daemons/zepd/store/ZEPMessageStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <system_error>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"

namespace zepd {
namespace {

const common::Log kLog{"com.tamsor.zepd", "store"};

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

enum Table : unsigned { kIncoming = 1, kOutgoing = 2 };

// The upgrade steps; each applies to files from the oldest migratable version up to `upTo`.
struct MigrationStep {
    int upTo;
    const char* sql;  // run first, when given
    unsigned recreate;
};
constexpr MigrationStep kMigrationSteps[] = {
    {7000, "DELETE FROM outgoing_message WHERE priority != 1;", 0},
    {7001, nullptr, kIncoming},              // priority added to incoming messages
    {7002, nullptr, kOutgoing},              // identifier added to outgoing messages
    {7003, nullptr, kOutgoing},              // deprecated storage of outgoing messages flushed
    {7004, nullptr, kIncoming | kOutgoing},  // the two platforms' schemas unified
    {8000, nullptr, kIncoming},              // correlation identifier added
    {10001, nullptr, kIncoming},             // tracing flag and identifier added
};

common::Error storeError(sqlite3* db, std::string what) {
    common::Error error(std::string(kMessageStoreErrorDomain), db ? sqlite3_extended_errcode(db) : SQLITE_ERROR,
                        what + (db ? std::string(": ") + sqlite3_errmsg(db) : std::string()));
    return error;
}

common::Result<void> exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return common::fail(storeError(db, sql));
    return {};
}

std::string newGuid() { return common::Uuid::random().string(); }

}  // namespace

// A prepared statement, bound in order and finalised with its scope.
class ZEPMessageStore::Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool valid() const { return statement_ != nullptr; }
    Statement& bind(std::string_view text) {
        sqlite3_bind_text(statement_, ++index_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(const common::Bytes& blob) {
        sqlite3_bind_blob(statement_, ++index_, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(std::int64_t number) {
        sqlite3_bind_int64(statement_, ++index_, number);
        return *this;
    }
    // True with a row to read; false when done (check `failed`).
    bool step() {
        const int result = sqlite3_step(statement_);
        failed_ = result != SQLITE_ROW && result != SQLITE_DONE;
        return result == SQLITE_ROW;
    }
    common::Result<void> run(const char* what) {
        if (!valid()) return common::fail(storeError(db_, what));
        while (step()) {
        }
        if (failed_) return common::fail(storeError(db_, what));
        return {};
    }
    bool failed() const { return failed_; }

    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), sqlite3_column_bytes(statement_, column)) : "";
    }
    common::Bytes blob(int column) const {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
        return bytes ? common::Bytes(bytes, bytes + sqlite3_column_bytes(statement_, column)) : common::Bytes();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    int index_ = 0;
    bool failed_ = false;
};

common::Result<std::filesystem::path> ZEPMessageStore::prepareDefaultPath() {
    const auto mobile = common::fs::userNamed("mobile");
    if (!mobile) return common::fail(common::PlatformError::NotFound, "the device has no mobile user");
    const std::filesystem::path home = common::fs::hostPath(mobile->home);
    std::filesystem::path directory = home;
    for (const char* part : {"Library", "Verrowmark"}) {
        directory /= part;
        std::error_code error;
        if (std::filesystem::create_directory(directory, error)) {
            if (::chown(directory.c_str(), mobile->uid, mobile->gid) != 0)
                return common::fail(common::Error::posix(errno, "giving " + directory.string() + " to mobile"));
        } else if (error) {
            return common::fail(common::Error::posix(error.value(), "making " + directory.string()));
        }
    }
    return directory / "zep.db";
}

ZEPMessageStore::ZEPMessageStore(std::filesystem::path databaseFile) : path_(std::move(databaseFile)) {}

ZEPMessageStore::~ZEPMessageStore() { closeDatabase(); }

void ZEPMessageStore::closeDatabase() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void ZEPMessageStore::closeIfIdle(std::chrono::steady_clock::time_point now) {
    if (db_ && now - lastUse_ >= kIdleCloseDelay) closeDatabase();
}

void ZEPMessageStore::moveAside() {
    closeDatabase();
    std::error_code ignored;
    std::filesystem::rename(path_, std::filesystem::path(path_.string() + ".corrupt"), ignored);
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path_.string() + suffix, ignored);
}

common::Result<sqlite3*> ZEPMessageStore::database() {
    lastUse_ = std::chrono::steady_clock::now();
    if (!db_) {
        if (auto opened = open(); !opened) {
            closeDatabase();
            return common::fail(opened.error());
        }
    }
    return db_;
}

common::Result<void> ZEPMessageStore::open() {
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            return common::fail(storeError(db_, "opening the message store"));
        // A file that is not a database, or fails its check after a reindex, is moved aside.
        bool healthy = false;
        for (const char* repair : {static_cast<const char*>(nullptr), "REINDEX;"}) {
            if (repair) sqlite3_exec(db_, repair, nullptr, nullptr, nullptr);
            Statement check(db_, "PRAGMA quick_check;");
            if (check.valid() && check.step() && check.text(0) == "ok") {
                healthy = true;
                break;
            }
        }
        if (healthy) break;
        kLog.fault("ZEPMessageStore - %{public}s fails its integrity check; moving it aside", path_.string());
        if (attempt == 1) return common::fail(storeError(db_, "a fresh message store fails its check"));
        moveAside();
    }
    TRY(exec(db_, "PRAGMA auto_vacuum = 2;"));
    TRY(exec(db_, "PRAGMA journal_mode = wal;"));
    // Every commit reaches the disk before it returns: a push is acknowledged to the server
    // only once it is stored, so a power cut must not lose it.
    TRY(exec(db_, "PRAGMA synchronous = FULL;"));
    TRY(exec(db_, "PRAGMA foreign_keys = ON;"));

    int fileVersion = 0;
    {
        Statement version(db_, "PRAGMA user_version;");  // finished before a migration's transaction
        if (!version.valid() || !version.step()) return common::fail(storeError(db_, "reading the schema version"));
        fileVersion = static_cast<int>(version.integer(0));
    }
    if (fileVersion == kSchemaVersion) return {};
    return migrate(fileVersion);
}

common::Result<void> ZEPMessageStore::migrate(int fileVersion) {
    if (fileVersion > kSchemaVersion) {
        kLog.error("ZEPMessageStore - Downgrading to a build with a different ZEP database version is unsupported :(");
        return common::fail(std::string(kMessageStoreErrorDomain), 2,
                            "the message store has version " + std::to_string(fileVersion) +
                                ", newer than this build's; it is left as it is");
    }
    if (fileVersion != 0)
        kLog.log("ZEPMessageStore - Migrating from version %d to %d", fileVersion, kSchemaVersion);
    TRY(exec(db_, "BEGIN IMMEDIATE;"));
    auto steps = [&]() -> common::Result<void> {
        auto recreate = [&](unsigned tables) -> common::Result<void> {
            if (tables & kIncoming) TRY(exec(db_, "DROP TABLE IF EXISTS incoming_message;"));
            if (tables & kOutgoing) TRY(exec(db_, "DROP TABLE IF EXISTS outgoing_message;"));
            return {};
        };
        if (fileVersion != 0 && fileVersion < kOldestMigratableVersion) {
            TRY(recreate(kIncoming | kOutgoing));  // no known way up from here
        } else if (fileVersion != 0) {
            for (const MigrationStep& step : kMigrationSteps) {
                if (fileVersion > step.upTo) continue;
                if (step.sql) TRY(exec(db_, step.sql));
                TRY(recreate(step.recreate));
            }
        }
        TRY(exec(db_, kCreateIncoming));
        TRY(exec(db_, kCreateOutgoing));
        return exec(db_, ("PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";").c_str());
    }();
    if (!steps) {
        kLog.error("ZEPMessageStore - Migration failed: %{public}@", steps.error());
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);  // the file stays at its old version
        return common::fail(steps.error().context("migrating the message store from version " +
                                                  std::to_string(fileVersion)));
    }
    TRY(exec(db_, "COMMIT;"));
    if (fileVersion != 0) sqlite3_exec(db_, "VACUUM;", nullptr, nullptr, nullptr);
    return {};
}

common::Result<std::string> ZEPMessageStore::storeIncomingMessage(IncomingMessageRecord message,
                                                                  std::string_view environment) {
    auto payload = common::plist::writeBinary(message.userInfo);
    if (!payload) return common::fail(payload.error().context("encoding the push's user information"));
    sqlite3* db = TRY(database());
    TRY(exec(db, "BEGIN IMMEDIATE;"));
    auto inserted = [&]() -> common::Result<std::string> {
        if (message.priority == kLowPriority) TRY(deleteLowPriorityIncomingMessagesForTopic(message.topic, environment, {message.token}));
        const std::string guid = newGuid();
        Statement insert(db, "INSERT INTO incoming_message (guid, token, topic, environment, correlation_identifier, "
                             "payload, from_storage, last_from_storage, message_id, priority, date, tracing_enabled, "
                             "tracing_uuid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
        if (!insert.valid()) return common::fail(storeError(db, "preparing the insert of a push"));
        insert.bind(guid).bind(message.token).bind(message.topic).bind(environment).bind(message.correlationIdentifier);
        insert.bind(*payload).bind(std::int64_t{message.fromStorage}).bind(std::int64_t{message.lastFromStorage});
        insert.bind(message.messageId).bind(message.priority).bind(message.date);
        insert.bind(std::int64_t{message.tracingEnabled}).bind(message.tracingUUID);
        TRY(insert.run("storing a push"));
        return guid;
    }();
    if (!inserted) {
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return inserted;
    }
    TRY(exec(db, "COMMIT;"));
    return inserted;
}

common::Result<void> ZEPMessageStore::deleteIncomingMessageWithGUID(std::string_view guid) {
    if (guid.empty()) return {};
    sqlite3* db = TRY(database());
    Statement remove(db, "DELETE FROM incoming_message WHERE guid = ?");
    remove.bind(guid);
    return remove.run("deleting a push");
}

common::Result<void> ZEPMessageStore::deleteLowPriorityIncomingMessagesForTopic(std::string_view topic,
                                                                                std::string_view environment,
                                                                                const std::vector<common::Bytes>& tokens) {
    if (topic.empty() || environment.empty()) return {};
    sqlite3* db = TRY(database());
    for (const common::Bytes& token : tokens) {
        Statement remove(db, "DELETE FROM incoming_message WHERE priority = ? AND topic = ? AND environment = ? AND token = ?");
        remove.bind(kLowPriority).bind(topic).bind(environment).bind(token);
        TRY(remove.run("deleting low-priority pushes"));
    }
    return {};
}

common::Result<void> ZEPMessageStore::deleteStaleIncomingLowPriorityMessagesForEnvironment(std::string_view environment,
                                                                                           std::int64_t now) {
    if (environment.empty()) return {};
    sqlite3* db = TRY(database());
    Statement remove(db, "DELETE FROM incoming_message WHERE priority = ? AND environment = ? AND date < ?");
    remove.bind(kLowPriority).bind(environment).bind(now - kStaleLowPriorityAge);
    return remove.run("deleting stale low-priority pushes");
}

common::Result<std::vector<std::string>> ZEPMessageStore::pendingLowPriorityIncomingMessageTopicsForEnvironment(
    std::string_view environment, const std::vector<common::Bytes>& tokens) {
    sqlite3* db = TRY(database());
    std::vector<std::string> topics;
    for (const common::Bytes& token : tokens) {
        Statement select(db, "SELECT topic FROM incoming_message WHERE priority = ? AND environment = ? AND token = ?");
        select.bind(kLowPriority).bind(environment).bind(token);
        while (select.step()) topics.push_back(select.text(0));
        if (select.failed()) return common::fail(storeError(db, "reading low-priority topics"));
    }
    return topics;
}

common::Result<std::vector<IncomingMessageRecord>> ZEPMessageStore::incomingMessagesForTopic(
    const std::optional<std::string>& topic, std::int64_t priority, std::string_view environment,
    const std::optional<std::vector<common::Bytes>>& tokens) {
    std::vector<IncomingMessageRecord> messages;
    if (environment.empty()) return messages;
    sqlite3* db = TRY(database());
    Statement select(db, std::string(kIncomingColumns) + "WHERE environment = ? AND priority = ? " +
                             (topic ? "AND topic = ? " : "") + "ORDER BY ROWID ASC LIMIT " +
                             std::to_string(kIncomingQueryLimit));
    select.bind(environment).bind(priority);
    if (topic) select.bind(*topic);
    while (select.step()) {
        IncomingMessageRecord m;
        m.guid = select.text(1);
        m.token = select.blob(2);
        m.topic = select.text(3);
        m.environment = select.text(4);
        m.correlationIdentifier = select.text(5);
        auto userInfo = common::plist::readBinary(select.blob(6));
        if (!userInfo || !userInfo->isDictionary() || m.topic.empty()) continue;  // unreadable rows are skipped
        m.userInfo = std::move(*userInfo);
        m.fromStorage = select.integer(7) != 0;
        m.lastFromStorage = select.integer(8) != 0;
        m.messageId = select.integer(9);
        m.priority = select.integer(10);
        m.date = select.integer(11);
        m.tracingEnabled = select.integer(12) != 0;
        m.tracingUUID = select.blob(13);
        if (tokens && std::find(tokens->begin(), tokens->end(), m.token) == tokens->end()) continue;
        messages.push_back(std::move(m));
    }
    if (select.failed()) return common::fail(storeError(db, "reading pushes"));
    return messages;
}

common::Result<std::vector<IncomingMessageRecord>> ZEPMessageStore::incomingHighPriorityMessagesForEnvironment(
    std::string_view environment, const std::optional<std::vector<common::Bytes>>& tokens) {
    return incomingMessagesForTopic(std::nullopt, kHighPriority, environment, tokens);
}

common::Result<std::string> ZEPMessageStore::storeOutgoingMessage(OutgoingMessageRecord message,
                                                                  std::string_view environment) {
    auto payload = common::plist::writeBinary(message.userInfo);
    if (!payload) {
        kLog.error("Dropping message - no payload data");
        return common::fail(payload.error().context("encoding the message's user information"));
    }
    sqlite3* db = TRY(database());
    const std::string guid = newGuid();
    Statement insert(db, "INSERT INTO outgoing_message (guid, sender_token_name, topic, environment, payload, is_sent, "
                         "message_id, identifier, priority, payload_format, timeout, date) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    insert.bind(guid).bind(message.senderTokenName).bind(message.topic).bind(environment).bind(*payload);
    insert.bind(std::int64_t{message.isSent}).bind(message.messageId).bind(message.identifier).bind(message.priority);
    insert.bind(message.payloadFormat).bind(message.timeout).bind(message.date);
    TRY(insert.run("storing an outgoing message"));
    return guid;
}

common::Result<void> ZEPMessageStore::deleteOutgoingMessageWithGUID(std::string_view guid) {
    if (guid.empty()) return {};
    sqlite3* db = TRY(database());
    Statement remove(db, "DELETE FROM outgoing_message WHERE guid = ?");
    remove.bind(guid);
    return remove.run("deleting an outgoing message");
}

common::Result<void> ZEPMessageStore::markMessageWithGUIDAsSent(std::string_view guid, bool sent) {
    if (guid.empty()) return {};
    sqlite3* db = TRY(database());
    Statement update(db, "UPDATE outgoing_message SET is_sent = ? WHERE guid = ?");
    update.bind(std::int64_t{sent}).bind(guid);
    TRY(update.run("marking an outgoing message"));
    if (sqlite3_changes(db) == 0) {
        kLog.fault("Unable to find outgoing message record for guid %{public}s", std::string(guid));
        return common::fail(common::PlatformError::NotFound, "no outgoing message record for guid " + std::string(guid));
    }
    return {};
}

common::Result<void> ZEPMessageStore::markAllOutgoingMessagesAsUnsent() {
    sqlite3* db = TRY(database());
    return exec(db, "UPDATE outgoing_message SET is_sent = 0");
}

common::Result<std::vector<OutgoingMessageRecord>> ZEPMessageStore::outgoingMessagesWithPriority(
    std::int64_t priority, std::size_t limit, bool isSent, std::string_view environment) {
    sqlite3* db = TRY(database());
    Statement select(db, std::string(kOutgoingColumns) +
                             "WHERE is_sent = ? AND priority = ? AND environment = ? ORDER BY ROWID ASC LIMIT ?");
    select.bind(std::int64_t{isSent}).bind(priority).bind(environment).bind(static_cast<std::int64_t>(limit));
    std::vector<OutgoingMessageRecord> messages;
    while (select.step()) {
        OutgoingMessageRecord m;
        m.guid = select.text(1);
        m.senderTokenName = select.text(2);
        m.topic = select.text(3);
        m.environment = select.text(4);
        if (auto userInfo = common::plist::readBinary(select.blob(5))) m.userInfo = std::move(*userInfo);
        m.isSent = select.integer(6) != 0;
        m.messageId = select.integer(7);
        m.identifier = select.integer(8);
        m.priority = select.integer(9);
        m.payloadFormat = select.integer(10);
        m.timeout = select.integer(11);
        m.date = select.integer(12);
        messages.push_back(std::move(m));
    }
    if (select.failed()) return common::fail(storeError(db, "reading outgoing messages"));
    return messages;
}

common::Result<ZEPMessageStore::NextTimeout> ZEPMessageStore::nextTimeoutForMessagesWithPriority(
    std::int64_t priority, std::string_view environment) {
    sqlite3* db = TRY(database());
    Statement select(db, "SELECT MIN(timeout+date), COUNT(*) FROM outgoing_message WHERE priority = ? AND "
                         "environment = ? AND is_sent = 0");
    select.bind(priority).bind(environment);
    NextTimeout next;
    if (select.step()) {
        if (!select.isNull(0)) next.instant = select.integer(0);
        next.unsentCount = select.integer(1);
    }
    if (select.failed()) return common::fail(storeError(db, "reading the next time-out"));
    return next;
}

}  // namespace zepd
