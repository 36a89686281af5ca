#pragma once
// The one way the system opens SQLite: a database file at a device path, confined to its
// owner's serial queue.
//
//   using namespace platform::sqlite;
//   DatabaseOptions options;
//   options.protection = common::fs::ProtectionClass::UntilFirstUnlock;
//   options.schema = {.version = 2,
//                     .create = [](Database& db) { return db.executeScript(kCreateTables); },
//                     .migrations = {{2, [](Database& db) { return db.executeScript(kAddColumn); }}}};
//   Database db("/private/var/mobile/Library/Thing/thing.db", std::move(options));  // on the queue
//   TRY(db.execute("INSERT INTO things (name, size) VALUES (?, ?)", name, size));
//   auto transaction = TRY(db.begin());
//   ... statements ...
//   TRY(transaction.commit());   // leaving the scope without it rolls back
//
// Opening. The file opens on first use (or open()) and reopens after a close. A missing file is
// made with `mode` (exactly, past the umask) and `protection`; an existing one is narrowed to
// `mode` and given `protection` (SQLite gives its journal and WAL files the file's mode, and
// the WAL files present after opening get its class too). The parent folder must exist; the
// owner makes folders with the ownership it wants. Symbolic links are not followed. Each
// opening sets the journal mode, `synchronous`, foreign keys and the busy time-out.
//
// Schema. `user_version` holds the file's version. A new file (version 0) is made by `create`;
// an older one runs every migration whose version is above its own, in order; one older than
// `oldestUpgradable` is emptied by `discard` and made afresh by `create`. Either way all of it,
// and the new version, is one transaction: a failed step leaves the file as it was. A file of a
// version newer than `schema.version` is refused (SqliteCode::NewerSchema) before anything is
// written to it. Several processes may open one file at once; one of them upgrades it.
//
// Corruption. integrityCheck() runs SQLite's quick check. With `integrity` at
// CheckAndMoveAside each opening checks the file (reindexing once if it fails) and moves a
// file that still fails, or is no database, aside as "NAME.corrupt" (its WAL files are
// dropped), logs one line and starts a fresh file. With CheckAndRepair each opening runs the
// full integrity check (which also finds indexes that disagree with their tables); a failing
// file is reindexed, then vacuumed, checked after each, and one that still fails is logged and
// used as it is, so its readable rows and the schema steps go on. Only a file that is no
// database at all, which nothing could read, is moved aside as above.
//
// Idle close. With `closeWhenIdle`, a timer on the owner's queue closes the connection once it
// has gone unused for that long (never while a statement or transaction is out); the next use
// reopens it.
//
// Statements. cached(sql) hands out the connection's prepared statement for that text (made
// once, reset and unbound when handed back); prepare(sql) makes one of the caller's own. Both
// take one statement: several are executeScript()'s. Errors are kSqliteErrorDomain
// (SqliteError.h). Every call belongs on the owner's queue (a QueueChecker asserts it); a store
// that many threads use owns a serial queue and runs its calls there.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/fs/Protection.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"
#include "platform/sqlite/Statement.h"
#include "platform/sqlite/Transaction.h"

namespace platform::sqlite {

class Database;

// A database path that names no file: a private database in memory, gone with its connection
// (no protection, no integrity step, journal "memory" whatever asked).
inline constexpr std::string_view kInMemoryPath = ":memory:";

using SchemaStep = std::function<common::Result<void>(Database&)>;

// One step of an upgrade: brings a file whose version is below `version` up to it.
struct Migration {
    int version = 0;
    SchemaStep apply;
};

struct Schema {
    // The version this code writes; 0: the helper keeps no schema.
    int version = 0;
    // Makes the whole current schema in a new file.
    SchemaStep create;
    // Ascending by version, each above the one before.
    std::vector<Migration> migrations;
    // Files of an older version (other than new ones) are not upgraded: `discard` drops what
    // they hold and `create` starts them afresh.
    int oldestUpgradable = 0;
    SchemaStep discard;
    // Compacts the file after an upgrade (outside the transaction).
    bool vacuumAfterUpgrade = false;
    // Told, on the owner's queue, before an upgrade's steps run (not for a new file) and once it
    // is committed (and compacted), with how long it took.
    std::function<void(int fromVersion, int toVersion)> willUpgrade;
    std::function<void(int fromVersion, int toVersion, std::chrono::nanoseconds took)> didUpgrade;
};

enum class Journal { WriteAhead, Rollback };
enum class Synchronous { Off = 0, Normal = 1, Full = 2, Extra = 3 };
enum class AutoVacuum { None = 0, Full = 1, Incremental = 2 };
enum class Integrity { Trust, CheckAndMoveAside, CheckAndRepair };

struct DatabaseOptions {
    mode_t mode = 0600;
    std::optional<common::fs::ProtectionClass> protection;
    Journal journal = Journal::WriteAhead;
    Synchronous synchronous = Synchronous::Normal;
    // Takes effect when the file is made.
    AutoVacuum autoVacuum = AutoVacuum::None;
    bool foreignKeys = true;
    // How long a statement waits for another connection's lock before failing with SQLITE_BUSY.
    std::chrono::milliseconds busyTimeout{5000};
    Integrity integrity = Integrity::Trust;
    std::optional<std::chrono::nanoseconds> closeWhenIdle;
    Schema schema;
    // A file from elsewhere (a peer sent it): opened read-only and never made, with SQLite's
    // defensive mode on, the schema untrusted (no functions with side effects in it) and
    // triggers and views off, so reading it runs none of its code; a file above
    // `untrustedMaxBytes` (when set) is refused before it is opened. No schema steps run.
    bool untrusted = false;
    std::optional<std::uint64_t> untrustedMaxBytes;
    // The owner's queue; null: the queue current when the Database is made (the main queue on
    // the main thread).
    Queue queue;
};

namespace detail {
class Connection;
struct DatabaseState;
}  // namespace detail

class Database {
public:
    // Opens nothing yet.
    Database(std::string devicePath, DatabaseOptions options);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the file now unless open; the error of a failed opening (the next use tries again).
    common::Result<void> open();
    bool isOpen() const;
    // Closes the connection once every statement and transaction handed out is gone.
    void close();

    common::Result<Statement> cached(std::string_view sql);
    common::Result<Statement> prepare(std::string_view sql);
    // Runs one statement with its parameters bound in order, discarding any rows.
    template <class... Args>
    common::Result<void> execute(std::string_view sql, const Args&... parameters);
    // Runs several statements separated by semicolons, without parameters.
    common::Result<void> executeScript(std::string_view sql);

    // A transaction, or a savepoint inside one (the kind then does not matter).
    common::Result<Transaction> begin(TransactionKind kind = TransactionKind::Immediate);
    // Runs `body` in a transaction scope, committing when it succeeds.
    template <class F>
    auto transaction(F&& body) -> decltype(body());

    // Of the last statement that changed rows, on this connection.
    std::int64_t changes() const;
    std::int64_t lastInsertRowId() const;
    // SQLite's quick check: fine, or an SQLITE_CORRUPT error listing the first problems.
    common::Result<void> integrityCheck();
    // Copies the whole database, as one consistent snapshot, over the file at
    // `destinationDevicePath` (SQLite's online backup; made with `mode` when missing, symbolic
    // links refused). Another connection's writes meanwhile restart the copy, as SQLite does.
    common::Result<void> backupTo(const std::string& destinationDevicePath, mode_t mode = 0600);

    const std::string& devicePath() const;
    const std::filesystem::path& hostPath() const;
    const Queue& queue() const;

private:
    common::Result<std::shared_ptr<detail::Connection>> connection();
    common::Result<void> upgradeSchema();
    void armIdleTimer(std::int64_t deadline);
    static void idleTimerFired(const std::weak_ptr<detail::DatabaseState>& state);

    std::shared_ptr<detail::DatabaseState> state_;
    QueueChecker checker_;
};

template <class... Args>
common::Result<void> Database::execute(std::string_view sql, const Args&... parameters) {
    Statement statement = TRY(cached(sql));
    TRY(statement.bindAll(parameters...));
    return statement.run();
}

template <class F>
auto Database::transaction(F&& body) -> decltype(body()) {
    Transaction scope = TRY(begin());
    auto result = body();
    if (!result) return result;
    TRY(scope.commit());
    return result;
}

}  // namespace platform::sqlite
