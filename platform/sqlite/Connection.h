#pragma once
// One open SQLite connection with its statement cache. Internal to the helper: Database owns
// the current one; statements and transactions share it, so a connection closes only when the
// last of them is gone.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/core/Result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sqlite::detail {

// A cached statement; taken out while a Statement uses it, so a nested use of the same text
// gets a statement of its own.
struct CacheEntry {
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
};

class Connection {
public:
    explicit Connection(sqlite3* db) : db_(db) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }

    // The cache's statement for `sql`, made on first use.
    common::Result<CacheEntry*> cachedEntry(std::string_view sql);
    // Puts a statement taken out of the cache back, reset.
    static void giveBack(CacheEntry& entry);

    // Open transaction scopes: 0 outside any; above 1 the inner ones are savepoints.
    int transactionDepth = 0;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    sqlite3* db_;
    std::unordered_map<std::string, CacheEntry, Hash, std::equal_to<>> cache_;
    // The entry found last: loops run one statement many times, and comparing the text is
    // cheaper than hashing it.
    const std::string* lastText_ = nullptr;
    CacheEntry* lastEntry_ = nullptr;
};

}  // namespace platform::sqlite::detail
