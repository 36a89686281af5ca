#pragma once
// The steps of opening a database file, up to its schema: internal to the helper.

#include <filesystem>
#include <memory>
#include <string>

#include "common/core/Result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::sqlite {
struct DatabaseOptions;
}

namespace platform::sqlite::detail {

class Connection;

// Makes or adjusts the file, opens it, checks it (moving a corrupt one aside when asked),
// refuses a schema newer than the options know and configures the connection.
common::Result<std::shared_ptr<Connection>> openConnection(const std::filesystem::path& host,
                                                           const std::string& devicePath,
                                                           const DatabaseOptions& options);
common::Result<int> readUserVersion(sqlite3* db);
common::Result<void> execScript(sqlite3* db, const std::string& sql, std::string_view what);
// Prepares the one statement in `sql`; text after it other than blanks is an error.
common::Result<sqlite3_stmt*> prepareOne(sqlite3* db, std::string_view sql, unsigned flags);
common::Unexpected newerSchemaFailure(const std::string& devicePath, int fileVersion, int knownVersion);

}  // namespace platform::sqlite::detail
