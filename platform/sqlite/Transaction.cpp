/*
 * Maps nested scopes onto the single transaction SQLite allows per connection: the outermost scope
 * uses BEGIN, COMMIT and ROLLBACK, and deeper ones use savepoints. The scopes share the
 * connection's transactionDepth, which begin raises and finish lowers after a commit or rollback.
 * Scopes must end innermost first, because finish sets that counter from its own depth.
 */
#include "platform/sqlite/Transaction.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "platform/sqlite/Connection.h"
#include "platform/sqlite/SqliteError.h"

namespace platform::sqlite {

namespace {

common::Result<void> exec(sqlite3* db, const std::string& sql, std::string_view what) {
    // sqlite3_exec runs every statement in a semicolon-separated string, which the savepoint
    // rollback relies on.
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return detail::sqliteFailure(db, rc, what);
    return {};
}

// Depth 1 is the transaction itself, so the first savepoint is "s2".
std::string savepointName(int depth) { return "s" + std::to_string(depth); }

const char* beginStatement(TransactionKind kind) {
    switch (kind) {
        case TransactionKind::Deferred: return "BEGIN DEFERRED";
        case TransactionKind::Immediate: return "BEGIN IMMEDIATE";
        case TransactionKind::Exclusive: return "BEGIN EXCLUSIVE";
    }
    return "BEGIN";
}

}  // namespace

common::Result<Transaction> Transaction::begin(std::shared_ptr<detail::Connection> connection, TransactionKind kind) {
    sqlite3* db = connection->handle();
    const int depth = connection->transactionDepth + 1;
    if (depth == 1) TRY(exec(db, beginStatement(kind), "beginning a transaction"));
    else TRY(exec(db, "SAVEPOINT " + savepointName(depth), "making a savepoint"));
    // Raised only after SQLite accepted the statement, so a failed begin leaves the depth
    // unchanged.
    connection->transactionDepth = depth;
    return Transaction(std::move(connection), depth);
}

Transaction::Transaction(std::shared_ptr<detail::Connection> connection, int depth)
    : connection_(std::move(connection)), depth_(depth) {}

// The source is marked closed, so its destructor does not roll back the scope that moved here.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::move(other.connection_)), depth_(other.depth_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
    if (open_) rollback();
}

void Transaction::finish() {
    open_ = false;
    connection_->transactionDepth = depth_ - 1;
}

common::Result<void> Transaction::commit() {
    if (!open_) return common::fail(common::PlatformError::Invalid, "the transaction is already over");
    sqlite3* db = connection_->handle();
    if (depth_ == 1) {
        // A failed COMMIT (a busy reader in rollback mode, a full disk) leaves the transaction
        // open; the scope still rolls it back.
        TRY(exec(db, "COMMIT", "committing a transaction"));
    } else {
        TRY(exec(db, "RELEASE " + savepointName(depth_), "releasing a savepoint"));
    }
    // Reached only on success; after a failure open_ stays true and the destructor rolls back.
    finish();
    return {};
}

void Transaction::rollback() {
    if (!open_) return;
    sqlite3* db = connection_->handle();
    // Some failures (a full disk, an I/O error) end the transaction on their own: a rollback
    // then has nothing to undo.
    if (!sqlite3_get_autocommit(db)) {
        // ROLLBACK TO undoes the changes but keeps the savepoint on SQLite's stack, so RELEASE
        // must follow to remove it.
        if (depth_ == 1) (void)exec(db, "ROLLBACK", "rolling back a transaction");
        else (void)exec(db, "ROLLBACK TO " + savepointName(depth_) + "; RELEASE " + savepointName(depth_),
                        "rolling back a savepoint");
    }
    finish();
}

}  // namespace platform::sqlite
