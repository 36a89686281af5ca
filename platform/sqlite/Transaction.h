#pragma once
// A transaction as a scope: commit() makes its changes durable; a scope that ends without a
// successful commit (an early return on an error, an exception) rolls them back. A scope opened
// inside another is a savepoint: its rollback undoes only its own changes, and its commit
// folds them into the outer transaction. Scopes end in the reverse order of their opening.

#include <memory>

#include "common/core/Result.h"

namespace platform::sqlite {

namespace detail {
class Connection;
}

enum class TransactionKind {
    Deferred,   // takes locks at the first read or write
    Immediate,  // takes the write lock now, waiting out other writers
    Exclusive,
};

class Transaction {
public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    common::Result<void> commit();
    // Undoes the scope's changes now; the scope is then over.
    void rollback();
    bool isSavepoint() const { return depth_ > 1; }

private:
    friend class Database;
    static common::Result<Transaction> begin(std::shared_ptr<detail::Connection> connection, TransactionKind kind);
    Transaction(std::shared_ptr<detail::Connection> connection, int depth);
    void finish();

    std::shared_ptr<detail::Connection> connection_;
    int depth_ = 0;  // 1: the transaction; above: savepoint "s<depth>"
    bool open_ = true;
};

}  // namespace platform::sqlite
