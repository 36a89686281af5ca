#pragma once
// The call store's layout, shared by the handle, the manager and the test controls: its
// fields with the schema version that added each, and the row <-> record conversions.

#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "platform/callhistory/CHRecentCall.h"

namespace platform::sqlite {
class Database;
class Statement;
}  // namespace platform::sqlite

namespace platform::callhistory::store {

struct Field {
    std::string_view name;
    std::string_view type;  // SQL type
    int sinceVersion;
};

const std::vector<Field>& fields();
// The fields of the current schema, comma-separated, in fields() order.
const std::string& selectList();

common::Result<void> create(sqlite::Database& db);
common::Result<int> schemaVersion(sqlite::Database& db);
common::Result<void> setMetadata(sqlite::Database& db, std::string_view key, const common::Value& value);
common::Result<common::Value> metadata(sqlite::Database& db, std::string_view key);

// A row selected with selectList(), or any subset named by `columns` (a peer's older store).
common::Result<CHRecentCall> recordFromRow(const sqlite::Statement& row, const std::vector<std::string>& columns);
common::Result<void> insertRecord(sqlite::Database& db, const CHRecentCall& call, bool visible = true);

// Failures tests inject ("fetch", "save", "create", "delete"): true when this call must fail.
bool consumeInjectedFailure(std::string_view operation);

}  // namespace platform::callhistory::store
