#include "platform/sqlite/Connection.h"

#include <sqlite3.h>

#include "platform/sqlite/Opening.h"

namespace platform::sqlite::detail {

Connection::~Connection() {
    for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.statement);
    sqlite3_close_v2(db_);
}

common::Result<CacheEntry*> Connection::cachedEntry(std::string_view sql) {
    if (lastText_ && *lastText_ == sql) return lastEntry_;
    auto found = cache_.find(sql);
    if (found == cache_.end()) {
        // Not marked persistent: such statements forgo the connection's fast lookaside memory.
        sqlite3_stmt* statement = TRY(prepareOne(db_, sql, 0));
        found = cache_.emplace(std::string(sql), CacheEntry{statement, false}).first;
    }
    lastText_ = &found->first;
    lastEntry_ = &found->second;
    return lastEntry_;
}

void Connection::giveBack(CacheEntry& entry) {
    sqlite3_reset(entry.statement);
    // Values stay bound for speed; the next handle sets what it leaves unbound to NULL, which it
    // can track for up to 64 parameters.
    if (sqlite3_bind_parameter_count(entry.statement) > 64) sqlite3_clear_bindings(entry.statement);
    entry.inUse = false;
}

}  // namespace platform::sqlite::detail
