/*
 * Keeps an SQLite record of what each outgoing message carries and of settings waiting to be
 * applied. Recording a message writes one row per item plus one msgs_type row, and that type later
 * tells settleMessage which table to touch when the message is delivered or purged. Rows whose
 * messageID is NULL are pending, and the getters return them when called without an identifier.
 * The recording, untracking and stashing methods change rows through write(), so each call takes
 * effect as a unit. initWithPath opens the file and brings its schema up to date before handing
 * out the object.
 */
#include "daemons/tikloprefsyncd/YPSDatabase.h"

#include <array>
#include <map>

#include "daemons/tikloprefsyncd/YPSLog.h"
#include "daemons/tikloprefsyncd/YPSSettings.h"

namespace tikloprefsyncd {

namespace {

using platform::sqlite::Statement;

// One schema step: its statements, run in one transaction with its meta row.
struct SchemaStep {
    std::vector<std::string_view> statements;
};

// schemaVersion() counts these rows, so exactly one must be added for each step that succeeds.
constexpr std::string_view kInsertMeta = "INSERT INTO meta (tstamp) VALUES (datetime('now'))";

// A step's position is its version, so new steps belong at the end. Changing or moving a step that
// a file has already run has no effect on that file, while a fresh file runs all four and ends
// with four meta rows.
const std::vector<SchemaStep>& schemaSteps() {
    static const std::vector<SchemaStep> steps{
        {{"CREATE TABLE IF NOT EXISTS meta (version INTEGER PRIMARY KEY AUTOINCREMENT, tstamp REAL)",
          "CREATE TABLE IF NOT EXISTS sync_msgs (domain TEXT NOT NULL, key TEXT NOT NULL, messageID TEXT, PRIMARY KEY(domain, key))",
          "CREATE TABLE IF NOT EXISTS backup_msgs (container TEXT NOT NULL DEFAULT (''), domain TEXT NOT NULL, key TEXT NOT NULL, "
          "messageID TEXT, PRIMARY KEY(container, domain, key))",
          "CREATE TABLE IF NOT EXISTS msgs_type (messageID TEXT NOT NULL PRIMARY KEY, type INTEGER NOT NULL)",
          "CREATE INDEX IF NOT EXISTS sync_msgs_messageID_idx ON sync_msgs (messageID ASC)",
          "CREATE INDEX IF NOT EXISTS backup_msgs_messageID_idx ON backup_msgs (messageID ASC)"}},
        {{"CREATE TABLE IF NOT EXISTS file_backup_msgs (path TEXT NOT NULL, messageID TEXT, PRIMARY KEY(path))",
          "CREATE INDEX IF NOT EXISTS file_backup_msgs_messageID_idx ON file_backup_msgs (messageID ASC)"}},
        {{"CREATE TABLE IF NOT EXISTS stashed_sync_msgs (domain TEXT NOT NULL, key TEXT NOT NULL, data BLOB, two_way_sync INTEGER, "
          "timestamp DOUBLE, PRIMARY KEY(domain, key))"}},
        {{"ALTER TABLE sync_msgs ADD COLUMN cloudEnabled INTEGER"}},
    };
    return steps;
}

// Shared failure path: it logs the code with its description, then lets noteSQLFailure add the I/O
// detail if there is one.
void logFailure(const common::Error& error) {
    kYPSLog.log("SQL Error: (%d) %{public}s", static_cast<int>(error.code()), error.description());
    YPSDatabase::noteSQLFailure(static_cast<int>(error.code()));
}

// The container column is NOT NULL and part of the primary key, so an absent container is stored
// as empty text. Inserts and deletes must both use this mapping, or their rows would not match.
std::string containerText(const std::optional<std::string>& container) { return container.value_or(""); }

}  // namespace

std::unique_ptr<YPSDatabase> YPSDatabase::initWithPath(const std::string& devicePath) {
    const std::string path = standardizedPath(devicePath);
    platform::sqlite::DatabaseOptions options;
    // Read and write for the owning user only.
    options.mode = 0600;
    // Rows are also written before the first unlock, as when a containerized backup is put off, so
    // the file must be usable while the device is still locked.
    options.protection = common::fs::ProtectionClass::None;
    options.journal = platform::sqlite::Journal::WriteAhead;
    // A lock held by another connection is waited on for up to 60 seconds before a statement
    // fails.
    options.busyTimeout = std::chrono::milliseconds(60000);
    // The schema declares no foreign keys; msgs_type and the message tables are kept in step by
    // the code instead.
    options.foreignKeys = false;
    auto db = std::make_unique<platform::sqlite::Database>(path, std::move(options));
    if (auto opened = db->open(); !opened) {
        kYPSLog.log("Error opening SQLite3 DB at (%{public}s): (%d) %{public}s", path, static_cast<int>(opened.error().code()),
                    opened.error().description());
        noteSQLFailure(static_cast<int>(opened.error().code()));
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<YPSDatabase> database(new YPSDatabase(path, std::move(db)));
    // A failed migration does not stop the open: the store is returned anyway, and statements that
    // need a missing table or column then fail and are logged.
    database->migrate();
    return database;
}

YPSDatabase::YPSDatabase(std::string path, std::unique_ptr<platform::sqlite::Database> db)
    : path_(std::move(path)), db_(std::move(db)) {}

// The version is the number of meta rows. The table is looked up first because counting rows in a
// missing table would be an error, whereas a new file should simply report 0. Failures also give
// 0.
int YPSDatabase::schemaVersion() {
    auto exists = db_->cached("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='meta'");
    if (!exists || !exists->step().value_or(false) || exists->integer(0).value_or(0) == 0) return 0;
    auto count = db_->cached("SELECT COUNT(*) FROM meta");
    if (!count) {
        kYPSLog.log("Error fetching schema version: %d (%{public}s)", static_cast<int>(count.error().code()), count.error().description());
        noteSQLFailure(static_cast<int>(count.error().code()));
        return 0;
    }
    auto row = count->step();
    if (!row) {
        kYPSLog.log("Error fetching schema version: %d (%{public}s)", static_cast<int>(row.error().code()), row.error().description());
        noteSQLFailure(static_cast<int>(row.error().code()));
        return 0;
    }
    return *row ? static_cast<int>(count->integer(0).value_or(0)) : 0;
}

void YPSDatabase::migrate() {
    const int version = schemaVersion();
    const auto& steps = schemaSteps();
    // The version is also the index of the next step to run: version 2 runs the steps at index 2
    // and 3, and version 4 or above runs none.
    for (int step = version; step < static_cast<int>(steps.size()); ++step) {
        // A step and its meta row commit together; a failed step is tried again at the next open.
        auto applied = db_->transaction([&]() -> common::Result<void> {
            // The first failing statement leaves the lambda with its error, so no meta row is
            // added and the version stays where it was.
            for (std::string_view sql : steps[static_cast<std::size_t>(step)].statements) TRY(db_->executeScript(sql));
            return db_->executeScript(kInsertMeta);
        });
        if (!applied) {
            kYPSLog.log("sqlite3_exec(schema step %d) Error: (%d) %{public}s", step + 1, static_cast<int>(applied.error().code()),
                        applied.error().description());
            noteSQLFailure(static_cast<int>(applied.error().code()));
            // Later steps can build on earlier ones, as the last one alters a table that the first
            // creates, so nothing after a failed step is tried.
            return;
        }
    }
}

// Every early return leaves the transaction uncommitted. SQLite does not nest plain transactions,
// so a body must not call another method that uses write(); it uses helpers such as stepText and
// setMessageType, which run inside the transaction already open.
void YPSDatabase::write(const std::function<common::Result<void>()>& body) {
    auto transaction = db_->begin(platform::sqlite::TransactionKind::Exclusive);
    if (!transaction) return logFailure(transaction.error());
    if (auto done = body(); !done) return logFailure(done.error());  // the scope rolls back
    if (insideWrite_) insideWrite_();
    if (auto committed = transaction->commit(); !committed) logFailure(committed.error());
}

// SQLite numbers parameters from 1, hence i + 1. An absent text has to end up as NULL, because the
// pending queries look for messageID IS NULL. An empty list binds nothing, which suits statements
// without parameters.
common::Result<void> YPSDatabase::stepText(std::string_view sql, const std::vector<std::optional<std::string>>& texts) {
    TRY_ASSIGN(Statement statement, db_->cached(sql));
    for (std::size_t i = 0; i < texts.size(); ++i) TRY(statement.bind(static_cast<int>(i + 1), texts[i]));
    return statement.run();
}

// A domain and key have one row, so sending a key again moves it to the newer message. If k goes
// out in m1 and then in m2, delivery of m1 no longer removes k, and its row waits for m2.
void YPSDatabase::sentSettingsSyncMessage(const std::optional<std::string>& identifier, const std::string& domain,
                                          const Keys& keys, bool cloudEnabled) {
    write([&]() -> common::Result<void> {
        for (const std::string& key : keys) {
            // The cloud flag is not text, so this statement is bound directly and not through
            // stepText.
            TRY_ASSIGN(Statement statement,
                       db_->cached("INSERT OR REPLACE INTO sync_msgs (domain, key, messageID, cloudEnabled) VALUES (?, ?, ?, ?)"));
            TRY(statement.bindAll(domain, key, identifier, cloudEnabled));
            TRY(statement.run());
        }
        // Pending rows get no type row, since there is no identifier to settle later. If the
        // identifier already has one, the error returned here rolls back the key rows written
        // above as well.
        if (identifier && !setMessageType(TrackedKind::SettingsSync, *identifier))
            return common::fail(common::PlatformError::Invalid, "the message is tracked already");
        return {};
    });
}

// Follows the same pattern as the sync variant, with the container as a third part of the row's
// key, so equal domains in different containers stay apart.
void YPSDatabase::sentSettingsBackupMessage(const std::optional<std::string>& identifier,
                                            const std::optional<std::string>& container, const std::string& domain,
                                            const Keys& keys) {
    write([&]() -> common::Result<void> {
        for (const std::string& key : keys)
            TRY(stepText("INSERT OR REPLACE INTO backup_msgs (container, domain, key, messageID) VALUES (?, ?, ?, ?)",
                         {containerText(container), domain, key, identifier}));
        if (identifier && !setMessageType(TrackedKind::SettingsBackup, *identifier))
            return common::fail(common::PlatformError::Invalid, "the message is tracked already");
        return {};
    });
}

// The path alone is the row's key, so a file sent again is tracked under its latest message only.
void YPSDatabase::sentFileBackupMessage(const std::optional<std::string>& identifier, const std::string& path) {
    write([&]() -> common::Result<void> {
        TRY(stepText("INSERT OR REPLACE INTO file_backup_msgs (path, messageID) VALUES (?, ?)", {path, identifier}));
        if (identifier && !setMessageType(TrackedKind::FileBackup, *identifier))
            return common::fail(common::PlatformError::Invalid, "the message is tracked already");
        return {};
    });
}

// The statements must stand in the order of the TrackedKind values, because settleMessage picks
// one by index.
void YPSDatabase::messageWasDelivered(const std::string& identifier) {
    settleMessage(identifier, {"DELETE FROM sync_msgs WHERE messageID=?", "DELETE FROM backup_msgs WHERE messageID=?",
                               "DELETE FROM file_backup_msgs WHERE messageID=?"});
}

// The rows are kept and lose only their identifier, which turns them into pending rows that a
// getter called without an identifier will return. The order of the statements matters here too.
void YPSDatabase::messageWasPurged(const std::string& identifier) {
    settleMessage(identifier, {"UPDATE sync_msgs SET messageID=NULL WHERE messageID=?",
                               "UPDATE backup_msgs SET messageID=NULL WHERE messageID=?",
                               "UPDATE file_backup_msgs SET messageID=NULL WHERE messageID=?"});
}

void YPSDatabase::settleMessage(const std::string& identifier, const std::array<std::string_view, 3>& statementByKind) {
    write([&]() -> common::Result<void> {
        auto kind = getMessageType(identifier);
        // An unknown identifier is not an error: the body succeeds without touching the message
        // tables. The commit also keeps the removal that getMessageType makes when it meets a type
        // out of range.
        if (!kind) return {};
        // Kind 1 selects the second statement, the one for backup_msgs; the other two tables are
        // left alone.
        TRY(stepText(statementByKind[static_cast<std::size_t>(*kind)], {identifier}));
        // Failing here undoes the statement above, so the message rows and their type row change
        // together or not at all.
        if (!removeMessageFromMessageTypeTable(identifier)) return common::fail(common::PlatformError::Invalid, "type row kept");
        return {};
    });
}

// Rows are grouped by domain, separately for cloud and non-cloud keys, so a domain with both kinds
// reaches the handler twice, first with the flag false and then true.
void YPSDatabase::getSettingsSyncDataForMessage(const std::optional<std::string>& identifier, const SyncHandler& handler) {
    std::map<std::string, std::set<std::string>> local, cloud;
    auto read = [&]() -> common::Result<void> {
        TRY_ASSIGN(Statement statement,
                   db_->cached(identifier ? "SELECT domain, key, cloudEnabled FROM sync_msgs WHERE messageID=?"
                                          : "SELECT domain, key, cloudEnabled FROM sync_msgs WHERE messageID IS NULL"));
        if (identifier) TRY(statement.bind(1, *identifier));
        while (TRY(statement.step())) {
            TRY_ASSIGN(std::string domain, statement.text(0));
            TRY_ASSIGN(std::string key, statement.text(1));
            // Rows stored before the cloudEnabled column was added hold NULL there and count as
            // non-cloud.
            const bool isCloud = statement.optionalInteger(2).value_or(std::nullopt).value_or(0) != 0;
            (isCloud ? cloud : local)[domain].insert(key);
        }
        return {};
    };
    // A read that breaks off is logged, and the rows gathered up to then still go to the handler.
    if (auto done = read(); !done) logFailure(done.error());
    // The statement went out of scope with the lambda, so a handler may change the table it was
    // read from without disturbing an open cursor.
    for (const auto& [domain, keys] : local) handler(domain, keys, false);
    for (const auto& [domain, keys] : cloud) handler(domain, keys, true);
}

void YPSDatabase::getSettingsBackupDataForMessage(const std::optional<std::string>& identifier, const BackupHandler& handler) {
    // Container, then domain, then keys: the handler is called once for each pair of container and
    // domain.
    std::map<std::string, std::map<std::string, std::set<std::string>>> grouped;
    auto read = [&]() -> common::Result<void> {
        TRY_ASSIGN(Statement statement,
                   db_->cached(identifier ? "SELECT container, domain, key FROM backup_msgs WHERE messageID=?"
                                          : "SELECT container, domain, key FROM backup_msgs WHERE messageID IS NULL"));
        if (identifier) TRY(statement.bind(1, *identifier));
        while (TRY(statement.step())) {
            TRY_ASSIGN(auto container, statement.optionalText(0));
            TRY_ASSIGN(std::string domain, statement.text(1));
            TRY_ASSIGN(std::string key, statement.text(2));
            grouped[container.value_or("")][domain].insert(key);
        }
        return {};
    };
    if (auto done = read(); !done) logFailure(done.error());
    // Empty container text turns back into an absent container, reversing containerText.
    for (const auto& [container, domains] : grouped)
        for (const auto& [domain, keys] : domains)
            handler(container.empty() ? std::nullopt : std::optional<std::string>(container), domain, keys);
}

void YPSDatabase::getFileBackupDataForMessage(const std::optional<std::string>& identifier, const FileHandler& handler) {
    // Paths are collected first so that a handler can record or untrack files while the loop runs.
    std::set<std::string> paths;
    auto read = [&]() -> common::Result<void> {
        TRY_ASSIGN(Statement statement, db_->cached(identifier ? "SELECT path FROM file_backup_msgs WHERE messageID=?"
                                                               : "SELECT path FROM file_backup_msgs WHERE messageID IS NULL"));
        if (identifier) TRY(statement.bind(1, *identifier));
        while (TRY(statement.step())) paths.insert(TRY(statement.text(0)));
        return {};
    };
    if (auto done = read(); !done) logFailure(done.error());
    for (const std::string& path : paths) handler(path);
}

// Only rows stored with the same cloud flag are removed. The message's type row stays; when that
// message is settled later, its statement finds fewer rows or none and the type row goes then.
void YPSDatabase::untrackSettingsSyncMessagesForDomain(const std::string& domain, const Keys& keys, bool cloudEnabled) {
    write([&]() -> common::Result<void> {
        for (const std::string& key : keys) {
            TRY_ASSIGN(Statement statement, db_->cached("DELETE FROM sync_msgs WHERE domain=? AND key=? AND cloudEnabled=?"));
            TRY(statement.bindAll(domain, key, cloudEnabled));
            TRY(statement.run());
        }
        return {};
    });
}

void YPSDatabase::untrackSettingsBackupMessageForContainer(const std::optional<std::string>& container,
                                                           const std::string& domain, const Keys& keys) {
    write([&]() -> common::Result<void> {
        for (const std::string& key : keys)
            TRY(stepText("DELETE FROM backup_msgs WHERE container=? AND domain=? AND key=?", {containerText(container), domain, key}));
        return {};
    });
}

void YPSDatabase::untrackFileBackupMessageForFileAtPath(const std::string& path) {
    write([&] { return stepText("DELETE FROM file_backup_msgs WHERE path=?", {path}); });
}

// One entry is kept per domain and key, so a later value replaces the earlier one together with
// its flag and timestamp.
void YPSDatabase::stashSettingsSyncData(const std::optional<common::Bytes>& value, const std::string& domain,
                                        const std::string& key, bool twoWay, double timestamp) {
    write([&]() -> common::Result<void> {
        TRY_ASSIGN(Statement statement,
                   db_->cached("INSERT OR REPLACE INTO stashed_sync_msgs (domain, key, data, two_way_sync, timestamp) VALUES (?, ?, ?, ?, ?)"));
        TRY(statement.bindAll(domain, key, value, twoWay, timestamp));
        return statement.run();
    });
}

// Unlike the message getters, this calls the handler only when every row was read: an error leaves
// the lambda before the loop over rows.
void YPSDatabase::getStashedSettingsSyncDataWithHandler(const StashHandler& handler) {
    auto read = [&]() -> common::Result<void> {
        TRY_ASSIGN(Statement statement, db_->cached("SELECT domain, key, data, two_way_sync, timestamp FROM stashed_sync_msgs"));
        std::vector<std::tuple<std::string, std::string, std::optional<common::Bytes>, bool, double>> rows;
        while (TRY(statement.step())) {
            TRY_ASSIGN(std::string domain, statement.text(0));
            TRY_ASSIGN(std::string key, statement.text(1));
            TRY_ASSIGN(auto data, statement.optionalBlob(2));
            // A zero-length blob is passed on as no value, the same as NULL.
            if (data && data->empty()) data.reset();
            const bool twoWay = statement.optionalInteger(3).value_or(std::nullopt).value_or(0) != 0;
            const double timestamp = statement.optionalReal(4).value_or(std::nullopt).value_or(0.0);
            rows.emplace_back(std::move(domain), std::move(key), std::move(data), twoWay, timestamp);
        }
        // Ends the cursor before any handler runs, so that a handler can write to the database.
        statement.reset();
        for (const auto& [domain, key, data, twoWay, timestamp] : rows) handler(domain, key, data, twoWay, timestamp);
        return {};
    };
    if (auto done = read(); !done) logFailure(done.error());
}

// Reading the stash does not empty it; the caller must call this once the entries have been dealt
// with.
void YPSDatabase::flushStashedSettingsSyncData() {
    write([&] { return stepText("DELETE FROM stashed_sync_msgs", {}); });
}

// Clears tracked and pending rows of all three kinds along with their types in one transaction.
// Stashed incoming settings are kept.
void YPSDatabase::purgePendingOutgoingMessages() {
    write([&]() -> common::Result<void> {
        for (std::string_view sql : {"DELETE FROM msgs_type", "DELETE FROM sync_msgs", "DELETE FROM backup_msgs", "DELETE FROM file_backup_msgs"})
            TRY(stepText(sql, {}));
        return {};
    });
}

// A plain INSERT is used on purpose of the result: a repeated identifier violates the primary key
// and yields false, which makes the caller's transaction roll back.
bool YPSDatabase::setMessageType(TrackedKind kind, const std::string& identifier) {
    auto written = [&]() -> common::Result<void> {
        TRY_ASSIGN(Statement statement, db_->cached("INSERT INTO msgs_type (messageID, type) VALUES (?, ?)"));
        TRY(statement.bindAll(identifier, static_cast<std::int64_t>(kind)));
        return statement.run();
    }();
    if (!written) logFailure(written.error());
    return written.has_value();
}

// The inner optional separates "no such row" from a failed read, which is logged; the caller gets
// none for both.
std::optional<TrackedKind> YPSDatabase::getMessageType(const std::string& identifier) {
    auto read = [&]() -> common::Result<std::optional<std::int64_t>> {
        TRY_ASSIGN(Statement statement, db_->cached("SELECT type FROM msgs_type WHERE messageID=?"));
        TRY(statement.bind(1, identifier));
        if (!TRY(statement.step())) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(TRY(statement.integer(0)));
    }();
    if (!read) {
        logFailure(read.error());
        return std::nullopt;
    }
    if (!*read) return std::nullopt;
    // The range is checked before the cast because settleMessage uses the kind as an index into
    // three statements.
    if (**read < 0 || **read > 2) {
        kYPSLog.log("Dropping message (%{public}s) of unknown tracking kind (%lld)", identifier, static_cast<long long>(**read));
        (void)removeMessageFromMessageTypeTable(identifier);
        return std::nullopt;
    }
    return static_cast<TrackedKind>(**read);
}

// Deleting an identifier that has no row still counts as success; false means that the statement
// itself failed.
bool YPSDatabase::removeMessageFromMessageTypeTable(const std::string& identifier) {
    auto removed = stepText("DELETE FROM msgs_type WHERE messageID=?", {identifier});
    if (!removed) logFailure(removed.error());
    return removed.has_value();
}

// An extended SQLite code holds the primary code in its low byte and the detail above it. For
// example, 266 is 1 * 256 + 10: the low byte 10 is an I/O error and the detail 1 names READ. A
// plain 10 carries no detail and returns at the first test.
void YPSDatabase::noteSQLFailure(int code) {
    if (code < 102) return;
    switch (code & 0xff) {
    case 4: case 5: case 6: case 8: case 10: case 11: case 14: break;
    default: return;
    }
    static constexpr const char* kIoErrorNames[] = {"READ",   "SHORT_READ", "WRITE",   "FSYNC",  "DIR_FSYNC",         "TRUNCATE",
                                                    "FSTAT",  "UNLOCK",     "RDLOCK",  "DELETE", "BLOCKED",           "NOMEM",
                                                    "ACCESS", "CHECKRESERVEDLOCK", "LOCK", "CLOSE", "DIR_CLOSE",       "SHMOPEN",
                                                    "SHMSIZE", "SHMLOCK",   "SHMMAP",  "SEEK"};
    if ((code & 0xff) != 10) return;
    const int sub = code >> 8;
    // Details start at 1 and the table at 0, so 15 gives LOCK at index 14. The bounds match the 22
    // names, and a higher detail logs nothing here.
    if (sub >= 1 && sub <= 22) kYPSLog.log("I/O error: %{public}s", kIoErrorNames[sub - 1]);
}

}  // namespace tikloprefsyncd
