#pragma once
// Errors of the SQLite helper: domain kSqliteErrorDomain, code SQLite's extended result code
// (or one of the helper's own below), and a description that names the operation and SQLite's
// message. Messages never quote bound values, so a secret bound into a statement stays out of
// error texts and logs.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/Error.h"
#include "common/core/Result.h"

struct sqlite3;

namespace platform::sqlite {

inline constexpr std::string_view kSqliteErrorDomain = "com.tamsor.platform.sqlite.ErrorDomain";

// Codes of the helper's own, above every SQLite result code.
enum class SqliteCode : std::int64_t {
    // The file's schema version is newer than the code opening it knows; the file is left as it is.
    NewerSchema = 100001,
    // A column read as a type it does not hold (NULL included).
    TypeMismatch = 100002,
};

// SQLite's primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...) of an error of this
// domain; 0 for any other error.
int primaryResultCode(const common::Error& error);
bool isConstraintViolation(const common::Error& error);
// SQLite's English text for a result code ("database is locked", ...).
std::string resultCodeText(int rc);
bool isCorruption(const common::Error& error);

namespace detail {
// "<what>: <SQLite's message>" with the connection's extended code; `rc` when there is no
// connection to ask.
common::Error sqliteError(sqlite3* db, int rc, std::string_view what);
common::Unexpected sqliteFailure(sqlite3* db, int rc, std::string_view what);
common::Unexpected helperFailure(SqliteCode code, std::string description);
}  // namespace detail

}  // namespace platform::sqlite
