/*
 * Runs one SQLite file from a single queue: the connection is opened on demand, brought to the
 * wanted schema version, shared with statements and transactions, and dropped after a spell
 * without use. Work on the database goes through connection(), which checks the queue, notes the
 * time of use, and opens and upgrades when nothing is open. Schema steps call back into the same
 * object, so the new connection is stored before they run. The state sits in a shared block to
 * which the idle timer's handler holds a weak reference.
 */
#include "platform/sqlite/Database.h"

#include <sqlite3.h>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/dispatch/ThreadSupport.h"
#include "platform/sqlite/Connection.h"
#include "platform/sqlite/Opening.h"
#include "platform/sqlite/SqliteError.h"

namespace platform::sqlite {

namespace detail {

struct DatabaseState {
    std::string devicePath;
    std::filesystem::path hostPath;
    DatabaseOptions options;
    std::shared_ptr<Connection> connection;
    // Kept up to date only when closeWhenIdle is set.
    std::int64_t lastUse = 0;  // uptime nanoseconds
    Timer idleTimer;
};

}  // namespace detail

namespace {

const common::Log kLog{"com.tamsor.platform.sqlite", "database"};

// The queue named in the options wins, then the current one; with neither there is nothing to
// confine the database to, so it crashes.
Queue ownerQueue(const DatabaseOptions& options) {
    if (options.queue) return options.queue;
    auto current = Queue::current();
    if (!current) platform::detail::crash("a database is confined to a queue: make it on one, or name one in its options");
    return *current;
}

}  // namespace

// The checker takes its queue from the options before the body moves them away, and the host path
// is worked out before the device path is moved.
Database::Database(std::string devicePath, DatabaseOptions options)
    : state_(std::make_shared<detail::DatabaseState>()), checker_(ownerQueue(options)) {
    state_->hostPath = common::fs::hostPath(devicePath);
    state_->devicePath = std::move(devicePath);
    state_->options = std::move(options);
    state_->options.queue = checker_.queue();
}

Database::~Database() {
    checker_.assertCurrent();
    state_->idleTimer = Timer();
}

common::Result<void> Database::open() {
    TRY(connection());
    return {};
}

bool Database::isOpen() const { return state_->connection != nullptr; }

void Database::close() {
    checker_.assertCurrent();
    // Gives up this object's share. If a statement is still out, the old connection lives on with
    // it while the next use opens a second one.
    state_->connection.reset();
}

common::Result<std::shared_ptr<detail::Connection>> Database::connection() {
    checker_.assertCurrent();
    detail::DatabaseState& state = *state_;
    if (state.options.closeWhenIdle) state.lastUse = clockNow(Clock::Uptime);
    // Also the way out for calls made by schema steps while the opening below is still under way,
    // which keeps them from opening again.
    if (state.connection) return state.connection;

    state.connection = TRY(detail::openConnection(state.hostPath, state.devicePath, state.options));
    // Schema steps run statements through this database, on the connection just made.
    if (auto upgraded = upgradeSchema(); !upgraded) {
        // Without this the next use would find a connection and skip the upgrade; dropping it
        // makes that use open and try again.
        state.connection.reset();
        return common::Unexpected(upgraded.error());
    }
    if (state.options.closeWhenIdle) armIdleTimer(state.lastUse + state.options.closeWhenIdle->count());
    return state.connection;
}

common::Result<void> Database::upgradeSchema() {
    const Schema& schema = state_->options.schema;
    sqlite3* db = state_->connection->handle();
    // A file already at the right version returns here without taking the write lock.
    if (schema.version == 0 || TRY(detail::readUserVersion(db)) == schema.version) return {};

    Transaction scope = TRY(begin(TransactionKind::Immediate));
    // Read again under the write lock: another process may have upgraded the file meanwhile.
    const int from = TRY(detail::readUserVersion(db));
    if (from > schema.version) return detail::newerSchemaFailure(state_->devicePath, from, schema.version);
    // Another process did the work, so this only ends the empty transaction.
    if (from == schema.version) return scope.commit();
    const std::int64_t started = clockNow(Clock::Uptime);
    if (from != 0 && schema.willUpgrade) schema.willUpgrade(from, schema.version);
    // Run as a lambda so that a failure in any step ends up in one place, where the file and its
    // old version are added to the error.
    auto steps = [&]() -> common::Result<void> {
        // With oldestUpgradable 3 and version 5, a file at 2 is discarded and created afresh, one
        // at 3 runs migrations 4 and 5, and a new file at 0 goes straight to create.
        if (from != 0 && from < schema.oldestUpgradable && schema.discard) TRY(schema.discard(*this));
        if (from == 0 || from < schema.oldestUpgradable) return schema.create ? schema.create(*this) : common::Result<void>();
        for (const Migration& migration : schema.migrations) {
            if (migration.version <= from) continue;
            if (auto applied = migration.apply(*this); !applied)
                return common::Unexpected(applied.error().context("the step to version " + std::to_string(migration.version)));
        }
        return {};
    }();
    if (!steps) {
        return common::Unexpected(steps.error().context("upgrading " + state_->devicePath + " from version " +
                                                        std::to_string(from)));
    }
    // Written inside the transaction, so the version and the schema it describes land together or
    // not at all.
    TRY(detail::execScript(db, "PRAGMA user_version = " + std::to_string(schema.version), "recording the schema version"));
    TRY(scope.commit());
    if (from != 0) {
        kLog.log("upgraded %{public}s from version %d to %d", state_->devicePath, from, schema.version);
        if (schema.vacuumAfterUpgrade) {
            // VACUUM cannot run inside a transaction, hence after the commit. The upgrade already
            // stands by then, so a failure is logged and not returned.
            if (auto vacuumed = detail::execScript(db, "VACUUM", "compacting"); !vacuumed)
                kLog.error("cannot compact %{public}s: %{public}@", state_->devicePath, vacuumed.error());
        }
        if (schema.didUpgrade)
            schema.didUpgrade(from, schema.version, std::chrono::nanoseconds(clockNow(Clock::Uptime) - started));
    }
    return {};
}

// The timer is made on the first opening and rescheduled on later ones.
void Database::armIdleTimer(std::int64_t deadline) {
    detail::DatabaseState& state = *state_;
    if (!state.idleTimer) {
        state.idleTimer = Timer(checker_.queue(), Clock::Uptime);
        // A strong reference would form a cycle, state to timer to handler and back, and the state
        // would never be freed.
        state.idleTimer.setHandler([weak = std::weak_ptr<detail::DatabaseState>(state_)] { idleTimerFired(weak); });
        state.idleTimer.schedule(Deadline{Clock::Uptime, deadline}, Duration::zero());
        state.idleTimer.activate();
        return;
    }
    state.idleTimer.schedule(Deadline{Clock::Uptime, deadline}, Duration::zero());
}

void Database::idleTimerFired(const std::weak_ptr<detail::DatabaseState>& weak) {
    auto state = weak.lock();
    // Nothing is rescheduled when the connection is already closed; connection() arms the timer
    // again when it reopens.
    if (!state || !state->connection) return;
    const std::int64_t idle = state->options.closeWhenIdle->count();
    const std::int64_t now = clockNow(Clock::Uptime);
    // A statement or transaction still out keeps the connection; look again later.
    const bool inUse = state->connection.use_count() > 1;
    // Uses do not move the timer, they only update lastUse. With a 10 s limit, opened at 0 and
    // last used at 7, it fires at 10, finds 3 s idle and is set again for 17.
    if (!inUse && now - state->lastUse >= idle) {
        state->connection.reset();
        return;
    }
    // While in use, a full interval is counted from now, because lastUse tells when a statement
    // was taken and not when it was given back.
    state->idleTimer.schedule(Deadline{Clock::Uptime, (inUse ? now : state->lastUse) + idle}, Duration::zero());
}

common::Result<Statement> Database::cached(std::string_view sql) {
    auto connection = TRY(this->connection());
    detail::CacheEntry* entry = TRY(connection->cachedEntry(sql));
    // The cached statement may be partway through its rows, and sharing it would disturb the outer
    // loop, so nested use of the same text gets its own.
    if (entry->inUse) return prepare(sql);
    entry->inUse = true;
    sqlite3_stmt* statement = entry->statement;
    return Statement(std::move(connection), statement, entry);
}

common::Result<Statement> Database::prepare(std::string_view sql) {
    auto connection = TRY(this->connection());
    sqlite3_stmt* statement = TRY(detail::prepareOne(connection->handle(), sql, 0));
    // The null entry marks a statement that did not come from the cache.
    return Statement(std::move(connection), statement, nullptr);
}

common::Result<void> Database::executeScript(std::string_view sql) {
    auto connection = TRY(this->connection());
    return detail::execScript(connection->handle(), std::string(sql), "running statements");
}

common::Result<Transaction> Database::begin(TransactionKind kind) {
    return Transaction::begin(TRY(connection()), kind);
}

std::int64_t Database::changes() const {
    checker_.assertCurrent();
    // The count belongs to a connection, so a closed database answers 0 and is not opened just to
    // be asked.
    return state_->connection ? sqlite3_changes64(state_->connection->handle()) : 0;
}

std::int64_t Database::lastInsertRowId() const {
    checker_.assertCurrent();
    return state_->connection ? sqlite3_last_insert_rowid(state_->connection->handle()) : 0;
}

common::Result<void> Database::integrityCheck() {
    Statement check = TRY(prepare("PRAGMA quick_check"));
    std::string problems;
    while (TRY(check.step())) {
        // The check gives a single "ok" row for a sound file, otherwise rows that each describe a
        // problem; these are joined as "first; second".
        std::string line = check.text(0).value_or("");
        if (line == "ok") return {};
        problems += (problems.empty() ? "" : "; ") + line;
    }
    // No SQLite call failed here, so there is no handle to take a message from and the corruption
    // code is supplied directly.
    return detail::sqliteFailure(nullptr, SQLITE_CORRUPT, state_->devicePath + " fails its check: " + problems);
}

const std::string& Database::devicePath() const { return state_->devicePath; }
const std::filesystem::path& Database::hostPath() const { return state_->hostPath; }
const Queue& Database::queue() const { return checker_.queue(); }

}  // namespace platform::sqlite
