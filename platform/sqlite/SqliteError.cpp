/*
 * Turns SQLite result codes into errors of one domain and reads them back. The builders in detail
 * keep the extended code, and the predicates reduce it to the primary one before comparing.
 */
#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

#include <string>

namespace platform::sqlite {

int primaryResultCode(const common::Error& error) {
    // The helper's own codes must be turned away before the mask: 100001 & 0xff is 161, which
    // would pass for a result code.
    if (error.domain() != kSqliteErrorDomain || error.code() >= static_cast<std::int64_t>(SqliteCode::NewerSchema)) return 0;
    // The low byte is the primary code: 2067 (a unique constraint) gives 19, SQLITE_CONSTRAINT.
    return static_cast<int>(error.code() & 0xff);
}

std::string resultCodeText(int rc) { return sqlite3_errstr(rc); }

bool isConstraintViolation(const common::Error& error) { return primaryResultCode(error) == SQLITE_CONSTRAINT; }

bool isCorruption(const common::Error& error) {
    const int rc = primaryResultCode(error);
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

namespace detail {

common::Error sqliteError(sqlite3* db, int rc, std::string_view what) {
    // The connection's code and message describe this failure only while they match `rc`.
    const bool current = db && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff);
    // An rc of 19 can thus become the more precise 2067.
    const int code = current ? sqlite3_extended_errcode(db) : rc;
    const char* message = current ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return common::Error(std::string(kSqliteErrorDomain), code, std::string(what) + ": " + message);
}

common::Unexpected sqliteFailure(sqlite3* db, int rc, std::string_view what) {
    return common::Unexpected(sqliteError(db, rc, what));
}

common::Unexpected helperFailure(SqliteCode code, std::string description) {
    return common::Unexpected(
        common::Error(std::string(kSqliteErrorDomain), static_cast<std::int64_t>(code), std::move(description)));
}

}  // namespace detail

}  // namespace platform::sqlite
