/*
 * Keeps code-signing records in three SQLite tables: a row of flags per identifier, its info as a
 * blob tied to that row's id, and child names pointing at the same id. Writes go through
 * runChecked, which can insist on a row count; reads turn a joined row into an entry with
 * entryFromRow and fetch the children with a second query. Two error codes steer control:
 * UnexpectedChangeCount from the update leads to an insert, and NotInDatabase from the child query
 * means an entry without children. Only open() moves to the queue by itself; the other methods
 * expect to be on it already.
 */
#include "daemons/holletd/HLTSQLiteDB.h"

#include "common/plist/PropertyList.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/sqlite/Database.h"

namespace hollet {

using common::Result;
namespace sql = platform::sqlite;

namespace {

// The UNIQUE columns carry rules the statements below lean on: one info blob per record, and one
// parent at most per child. Both dependent tables cascade on delete, which SQLite does only on a
// connection with foreign_keys on.
constexpr std::string_view kSchema =
    "PRAGMA locking_mode = EXCLUSIVE;PRAGMA journal_mode = WAL;PRAGMA foreign_keys = ON;PRAGMA auto_vacuum = FULL;"
    "CREATE TABLE IF NOT EXISTS code_signing_info(id INTEGER PRIMARY KEY AUTOINCREMENT,code_signing_id_text TEXT NOT NULL "
    "UNIQUE,invalid INTEGER NOT NULL DEFAULT 0,placeholder INTEGER NOT NULL DEFAULT 0,registered_by_caller INTEGER NOT NULL "
    "DEFAULT 0,data_container_class INTEGER NOT NULL DEFAULT 0);CREATE TABLE IF NOT EXISTS code_signing_data(id INTEGER "
    "PRIMARY KEY AUTOINCREMENT,cs_info_id INTEGER NOT NULL UNIQUE,data BLOB NOT NULL,FOREIGN KEY(cs_info_id) REFERENCES "
    "code_signing_info(id) ON DELETE CASCADE);CREATE TABLE IF NOT EXISTS child_bundles(id INTEGER PRIMARY KEY "
    "AUTOINCREMENT,child_code_signing_id_text TEXT NOT NULL UNIQUE,parent_id INTEGER NOT NULL,FOREIGN KEY(parent_id) "
    "REFERENCES code_signing_info(id) ON DELETE CASCADE);CREATE INDEX IF NOT EXISTS code_signing_id_text_idx ON "
    "code_signing_info(code_signing_id_text);CREATE INDEX IF NOT EXISTS cs_info_id_idx ON code_signing_data(cs_info_id);"
    "CREATE INDEX IF NOT EXISTS parent_id_idx ON child_bundles(parent_id);";

// kUpdate and kInsert take their parameters in the same order, identifier last. A single INSERT OR
// REPLACE would not do instead: it deletes the old row and gives the record a new id, and the
// cascade would take its info and children away.
constexpr const char* kUpdate =
    "UPDATE code_signing_info SET invalid=?, placeholder=?, registered_by_caller=?, data_container_class=? WHERE "
    "code_signing_id_text=?;";
constexpr const char* kInsert =
    "INSERT INTO code_signing_info (invalid, placeholder, registered_by_caller, data_container_class, code_signing_id_text) "
    "VALUES (?, ?, ?, ?, ?);";
// The id is looked up from the identifier, so with no such record the SELECT yields nothing, no
// row is written and the statement still succeeds. A second write for the same record replaces its
// blob through the UNIQUE cs_info_id.
constexpr const char* kWriteData =
    "INSERT OR REPLACE INTO code_signing_data (cs_info_id, data) SELECT id, ? FROM code_signing_info WHERE code_signing_id_text "
    "= ?;";
// Binds the child first and the parent second, the reverse of the column list. A child already
// attached elsewhere moves to the new parent, since its name is UNIQUE and the old row is
// replaced.
constexpr const char* kAttachChild =
    "INSERT OR REPLACE INTO child_bundles (parent_id, child_code_signing_id_text) SELECT id, ? FROM code_signing_info WHERE "
    "code_signing_id_text = ?;";
constexpr const char* kDelete = "DELETE FROM code_signing_info WHERE code_signing_id_text=?;";
constexpr const char* kInvalidate = "UPDATE code_signing_info SET invalid=1 WHERE code_signing_id_text = ?;";
// An inner join, so a record that has no row in code_signing_data is not found at all. Columns 0
// to 4 are in the order entryFromRow reads.
constexpr const char* kReadOne =
    "SELECT code_signing_data.data, code_signing_info.invalid, code_signing_info.placeholder, "
    "code_signing_info.registered_by_caller, code_signing_info.data_container_class FROM code_signing_info, code_signing_data "
    "WHERE code_signing_info.id = code_signing_data.cs_info_id AND code_signing_info.code_signing_id_text = ?;";
// The same columns 0 to 4 as kReadOne, so that entryFromRow serves both; the identifier follows
// them as column 5.
constexpr const char* kReadAll =
    "SELECT code_signing_data.data, code_signing_info.invalid, code_signing_info.placeholder, "
    "code_signing_info.registered_by_caller, code_signing_info.data_container_class, code_signing_info.code_signing_id_text "
    "FROM code_signing_info, code_signing_data WHERE code_signing_info.id = code_signing_data.cs_info_id;";
constexpr const char* kChildren =
    "SELECT child_bundles.child_code_signing_id_text FROM child_bundles, code_signing_info WHERE "
    "code_signing_info.code_signing_id_text = ? AND child_bundles.parent_id=code_signing_info.id;";
constexpr const char* kParent =
    "SELECT code_signing_info.code_signing_id_text FROM child_bundles, code_signing_info WHERE "
    "child_bundles.child_code_signing_id_text = ? AND child_bundles.parent_id=code_signing_info.id;";

// One statement, run to its end; with `expected` set, it must change exactly that many rows.
Result<void> runChecked(sql::Database& db, const char* statement, std::optional<std::int64_t> expected, const auto&... parameters) {
    auto prepared = db.cached(statement);
    if (!prepared) return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_prepare(insert) for %@ failed: %s",
                                                 db.devicePath(), prepared.error().localizedDescription()));
    if (auto bound = prepared->bindAll(parameters...); !bound)
        return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_bind_text for identifier=%@ at %@ failed: %s", "", db.devicePath(),
                                      bound.error().localizedDescription()));
    if (auto ran = prepared->run(); !ran)
        return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_step for %@ failed: %s", db.devicePath(),
                                      ran.error().localizedDescription()));
    // The count covers rows the statement itself touched, not those removed by a cascade, and must
    // be read before another statement changes rows on this connection. Its own error code lets a
    // caller tell a missing record from a database failure. The check does not undo the change.
    if (expected && db.changes() != *expected)
        return common::fail(HLT_ERROR_QUIET(ResultCode::UnexpectedChangeCount, "sqlite3_changes for %s in %@: %d, but expecting %d", statement,
                                            db.devicePath(), static_cast<int>(db.changes()), static_cast<int>(*expected)));
    return {};
}

// An entry from the columns 0 (data) to 4 of a row.
Result<HLTCodeSigningEntry> entryFromRow(const sql::Statement& row) {
    auto blob = row.optionalBlob(0);
    if (!blob || !*blob) return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "Failed to create code signing entry from statement row"));
    auto parsed = common::plist::read(**blob);
    if (!parsed || !parsed->dictionary())
        return common::fail(HLT_ERROR_OVER(ResultCode::DatabaseFailed,
                                           common::Error(std::string(common::kPlatformErrorDomain), kPropertyListFormatError),
                                           "Error formatting info data from DB"));
    HLTCodeSigningEntry e(*parsed->dictionary());
    e.invalid = row.integer(1).value_or(0) != 0;
    e.placeholder = row.integer(2).value_or(0) != 0;
    e.registeredByCaller = row.integer(3).value_or(0) != 0;
    // Written as a signed 32-bit number, so the value is cut to 32 bits and sign-extended before
    // it becomes unsigned: 2 stays 2, while -1 becomes 0xFFFFFFFFFFFFFFFF.
    e.dataContainerClass = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(row.integer(4).value_or(0))));
    return e;
}

}  // namespace

std::unique_ptr<HLTSQLiteDB> HLTSQLiteDB::open(const std::string& parentDirectory, platform::Queue queue) {
    const std::string path = urlByAppending(parentDirectory, "containers.sqlite3");
    sql::DatabaseOptions options;
    options.journal = sql::Journal::WriteAhead;
    options.foreignKeys = true;
    options.autoVacuum = sql::AutoVacuum::Full;
    options.queue = queue;
    // The connection is made, opened and given its schema on the queue that will use it. When a
    // step fails, returning null destroys the half-prepared connection there too.
    auto db = queue.syncValue([&]() -> std::unique_ptr<sql::Database> {
        auto made = std::make_unique<sql::Database>(path, std::move(options));
        if (auto opened = made->open(); !opened) {
            HLT_LOG(kLogError, "opening %@ failed: %s", path, opened.error().localizedDescription());
            return nullptr;
        }
        if (auto schema = made->executeScript(kSchema); !schema) {
            HLT_LOG(kLogError, "table create for %@ failed: %s", path, schema.error().localizedDescription());
            return nullptr;
        }
        HLT_LOG(kLogDebug, "opening %@", path);
        return made;
    });
    if (!db) return nullptr;
    return std::unique_ptr<HLTSQLiteDB>(new HLTSQLiteDB(std::move(db), path));
}

HLTSQLiteDB::HLTSQLiteDB(std::unique_ptr<sql::Database> db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}

// Defined here because the header only forward-declares Database, and deleting it through
// unique_ptr needs the full type.
HLTSQLiteDB::~HLTSQLiteDB() = default;

// For a new identifier the update changes 0 rows against the expected 1, which yields
// UnexpectedChangeCount and leads to the insert; for a known one it changes 1 and the method is
// done. The row keeps its id this way, so info and children tied to that id stay attached.
Result<void> HLTSQLiteDB::insertCodeSigningInfo(const HLTCodeSigningEntry& e, const std::string& identifier) {
    auto updated = runChecked(*db_, kUpdate, 1, e.invalid, e.placeholder, e.registeredByCaller, static_cast<std::int32_t>(e.dataContainerClass),
                              identifier);
    if (updated) return {};
    // Any other failure stops here, because it does not show that the record is missing.
    if (!isError(updated.error(), ResultCode::UnexpectedChangeCount))
        return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "Error performing UPDATE operation for %@", identifier));
    if (!runChecked(*db_, kInsert, std::nullopt, e.invalid, e.placeholder, e.registeredByCaller,
                    static_cast<std::int32_t>(e.dataContainerClass), identifier))
        return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "Error performing INSERT operation for %@", identifier));
    return {};
}

// Missing info is stored as an empty dictionary, so the record still has the data row that
// kReadOne and kReadAll join on.
Result<void> HLTSQLiteDB::insertCodeSigningData(const HLTCodeSigningEntry& e, const std::string& identifier) {
    auto blob = common::plist::writeBinary(common::Value(e.codeSigningInfo.value_or(common::Dictionary{})));
    if (!blob)
        return common::fail(HLT_ERROR_OVER(ResultCode::DatabaseFailed, blob.error(), "Error creating NSData from code signing info: %@",
                                           common::Value(e.codeSigningInfo.value_or(common::Dictionary{})).description()));
    return runChecked(*db_, kWriteData, std::nullopt, *blob, identifier);
}

Result<void> HLTSQLiteDB::addCodeSigningEntry(const HLTCodeSigningEntry& entry, const std::string& identifier) {
    if (identifier.empty())
        return common::fail(HLT_ERROR(ResultCode::InvalidArgument, "codeSigningEntry %@ and identifier %@ cannot be nil", entry.description(),
                                      identifier));
    auto transaction = db_->begin();
    if (!transaction) return common::fail(HLT_ERROR_OVER(ResultCode::DatabaseFailed, transaction.error(), "failed _sqliteExec begin"));
    // The record goes first because the info and child statements look up its id; for a new
    // identifier the other order would write nothing and report no failure. A failure in either
    // step returns before the commit.
    TRY(insertCodeSigningInfo(entry, identifier));
    TRY(insertCodeSigningData(entry, identifier));
    // Children are only added, so those attached earlier and absent from this list stay. A child
    // that cannot be attached does not stop the others or the commit.
    if (entry.childBundleIdentifiers)
        for (const std::string& child : *entry.childBundleIdentifiers)
            if (!runChecked(*db_, kAttachChild, std::nullopt, child, identifier))
                HLT_ERROR(ResultCode::DatabaseFailed, "Error performing INSERT operation for child %@", child);
    if (auto committed = transaction->commit(); !committed)
        return common::fail(HLT_ERROR_OVER(ResultCode::DatabaseFailed, committed.error(), "failed _sqliteExec commit"));
    return {};
}

// Expecting 1 row makes an unknown identifier an error rather than a silent success. Info and
// child rows go by the cascade and do not add to the count, so a record with three children still
// counts as 1.
Result<void> HLTSQLiteDB::deleteCodeSigningEntryWithIdentifier(const std::string& identifier) {
    if (auto deleted = runChecked(*db_, kDelete, 1, identifier); !deleted)
        return common::fail(HLT_ERROR_OVER(ResultCode::DatabaseFailed, deleted.error(), "failed to delete from code_signing_info"));
    return {};
}

Result<HLTCodeSigningEntry> HLTSQLiteDB::codeSigningEntryWithIdentifier(const std::string& identifier) {
    auto select = db_->cached(kReadOne);
    if (!select) return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_prepare(select) for %@ failed: %s", path_,
                                               select.error().localizedDescription()));
    TRY(select->bindAll(identifier));
    auto row = select->step();
    if (!row) return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_step for %@ failed: %s", path_, row.error().localizedDescription()));
    if (!*row) return common::fail(HLT_ERROR_QUIET(ResultCode::NotInDatabase, "Identifier: \"%@\" Not Found in DB", identifier));
    auto entry = entryFromRow(*select);
    if (!entry) {
        HLT_LOG(kLogError, "Error retrieving code signing entry: %@", entry.error().description());
        return entry;
    }
    auto children = childIdentifiersForParentIdentifier(identifier);
    // Having no children is a normal state and leaves childBundleIdentifiers as it was; any other
    // failure of the query fails the whole read rather than giving an entry that seems childless.
    if (children) entry->childBundleIdentifiers = std::move(*children);
    else if (!isError(children.error(), ResultCode::NotInDatabase)) {
        HLT_LOG(kLogError, "Error retrieving childBundleIds: %@", children.error().description());
        return common::fail(children.error());
    }
    return entry;
}

// No row count is asked for, so an unknown identifier succeeds without changing anything. The loop
// over children below relies on this, since a child may be listed without a record of its own.
Result<void> HLTSQLiteDB::invalidateCodeSigningWithIdentifier(const std::string& identifier) {
    if (auto done = runChecked(*db_, kInvalidate, std::nullopt, identifier); !done)
        return common::fail(HLT_ERROR_OVER(ResultCode::DatabaseFailed, done.error(), "failed to invalidate identifier %@", identifier));
    return {};
}

// Goes one level down: the identifier and its direct children are marked, not the children of
// children. For an app with two widgets, `all` holds three identifiers.
Result<void> HLTSQLiteDB::invalidateCodeSigningForIdentifierAndAllChildren(const std::string& identifier) {
    std::vector<std::string> all{identifier};
    auto children = childIdentifiersForParentIdentifier(identifier);
    if (children) all.insert(all.end(), children->begin(), children->end());
    else if (!isError(children.error(), ResultCode::NotInDatabase))
        return common::fail(HLT_ERROR_OVER(ResultCode::DatabaseFailed, children.error(),
                                           "Error retrieving child bundles ids from DB with identifier %@ : %@", identifier,
                                           children.error().description()));
    auto transaction = db_->begin();
    if (!transaction) return common::fail(HLT_ERROR_OVER(ResultCode::DatabaseFailed, transaction.error(), "failed _sqliteExec begin"));
    for (const std::string& id : all) {
        // One failure is logged and the rest are still tried, so success of this method means that
        // the commit went through, not that every identifier was marked.
        if (auto done = invalidateCodeSigningWithIdentifier(id); !done)
            HLT_LOG(kLogError, "Failed to invalidate code signing info for %@ child %@ : %@", identifier, id, done.error().description());
        else HLT_LOG(kLogDebug, "Invalidating code signing info for %@ child: %@", identifier, id);
    }
    if (auto committed = transaction->commit(); !committed)
        return common::fail(HLT_ERROR_OVER(ResultCode::DatabaseFailed, committed.error(), "failed _sqliteExec commit"));
    return {};
}

// A failed prepare or step ends the run with an error, while a row that cannot be read is left out
// and only sets skippedRows. A caller who needs the full set must look at both fields, as a
// skipped row can leave `error` empty.
HLTSQLiteDB::Enumeration HLTSQLiteDB::enumerateIdentifiersAndCodeSigningInfoUsingBlock(
    const std::function<void(const std::string&, const HLTCodeSigningEntry&)>& block) {
    Enumeration out;
    auto select = db_->prepare(kReadAll);
    if (!select) {
        out.error = HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_prepare(select) for %@ failed: %s", path_, select.error().localizedDescription());
        return out;
    }
    for (;;) {
        auto row = select->step();
        if (!row) {
            out.error = HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_step for %@ failed: %s", path_, row.error().localizedDescription());
            return out;
        }
        if (!*row) return out;
        auto entry = entryFromRow(*select);
        auto identifier = select->optionalText(5);
        if (!entry || !identifier || !*identifier) {
            if (entry && (!identifier || !*identifier)) HLT_ERROR(ResultCode::DatabaseFailed, "Error retrieving code_signing_id_text from DB");
            out.skippedRows = true;
            continue;
        }
        auto children = childIdentifiersForParentIdentifier(**identifier);
        if (children) {
            entry->childBundleIdentifiers = std::move(*children);
        } else if (!isError(children.error(), ResultCode::NotInDatabase)) {
            // Here the error is recorded and the run goes on, so a set error does not by itself
            // mean that the enumeration stopped early.
            out.error = HLT_ERROR_OVER(ResultCode::DatabaseFailed, children.error(), "Error retrieving childBundleIds: %@",
                                       children.error().description());
            out.skippedRows = true;
            continue;
        }
        // The select is still open while the block runs, so changes the block makes to these
        // tables may or may not show in the rows to come.
        block(**identifier, *entry);
    }
}

// An empty result becomes NotInDatabase, so a parent without children and an unknown parent look
// alike, and a success holds at least one name. The order is unspecified because the query has no
// ORDER BY.
Result<std::vector<std::string>> HLTSQLiteDB::childIdentifiersForParentIdentifier(const std::string& identifier) {
    auto select = db_->prepare(kChildren);
    if (!select) return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_prepare(select) for %@ failed: %s", path_,
                                               select.error().localizedDescription()));
    TRY(select->bindAll(identifier));
    std::vector<std::string> children;
    for (;;) {
        auto row = select->step();
        if (!row) return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_step for %@ failed: %s", path_, row.error().localizedDescription()));
        if (!*row) break;
        if (auto text = select->optionalText(0); text && *text) children.push_back(**text);
    }
    if (children.empty())
        return common::fail(HLT_ERROR_QUIET(ResultCode::NotInDatabase, "Children for parent identifier: \"%@\" Not Found in DB", identifier));
    return children;
}

Result<std::string> HLTSQLiteDB::parentIdentifierForChildIdentifier(const std::string& identifier) {
    auto select = db_->prepare(kParent);
    if (!select) return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_prepare(select) for %@ failed: %s", path_,
                                               select.error().localizedDescription()));
    TRY(select->bindAll(identifier));
    // Child names are UNIQUE, so at most one row comes; stepping on to the end also brings out a
    // late step error.
    std::optional<std::string> parent;
    for (;;) {
        auto row = select->step();
        if (!row) return common::fail(HLT_ERROR(ResultCode::DatabaseFailed, "sqlite3_step for %@ failed: %s", path_, row.error().localizedDescription()));
        if (!*row) break;
        if (auto text = select->optionalText(0); text && *text) parent = **text;
    }
    if (!parent) return common::fail(HLT_ERROR_QUIET(ResultCode::NotInDatabase, "Parent identifier for: \"%@\" Not Found in DB", identifier));
    return *parent;
}

}  // namespace hollet
