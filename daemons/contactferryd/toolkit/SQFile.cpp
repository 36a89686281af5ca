/*
 * Runs SQL on one SQLite file through a serial queue and replaces the file when an outcome says it
 * is gone or damaged. open() leads to bootstrap(), which opens the database, attaches the table of
 * schema versions and then re-attaches the schemas still alive. executeSql() and run() do their
 * work on the queue, and on such an outcome leave it, call bootstrap() and try once more. Schemas
 * reach the file through the pointer addSchema() gives them, and their own table creation passes
 * through the same executeSql() and parseSql().
 */
#include "daemons/contactferryd/toolkit/SQFile.h"

#include <cstring>
#include <ctime>
#include <filesystem>

#include "common/core/Time.h"
#include "common/fs/FileTree.h"
#include "common/fs/Users.h"
#include "daemons/contactferryd/toolkit/SQKeyValueStore.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/SqliteError.h"

namespace contactferryd::toolkit {

namespace {

// Counted in distinct SQL texts, since the text is the cache key.
constexpr std::size_t kStatementCacheLimit = 50;
constexpr std::string_view kVersionsTable = "_SQ_Versions";
constexpr std::string_view kMemory = ":memory:";
// SQLite's primary codes. An extended code such as 266, a read error, would not match, so compare
// only codes that codeOf() has reduced.
constexpr int kReadOnly = 8, kIoError = 10, kCorrupt = 11, kNotADatabase = 26;

// Only a file that is gone or damaged is made again; a statement the file cannot run (an
// error in its text, a constraint) is the caller's failure and would fail in a new file too.
bool calledForRecreation(int code) { return code == kReadOnly || code == kIoError || code == kCorrupt || code == kNotADatabase; }

// Row and done count because a run block may return the result of step() directly.
bool succeeded(int code) { return code == kSQLiteOK || code == kSQLiteRow || code == kSQLiteDone; }

int codeOf(const common::Error& error) {
    // An error without an SQLite code becomes 1, SQLite's generic error. A 0 here would read as
    // kSQLiteOK and turn the failure into a success, while 1 also does not call for a new file.
    const int code = platform::sqlite::primaryResultCode(error);
    return code ? code : 1;
}

common::Error plainFailure(std::string_view name, std::string_view reason) {
    // For failures found before SQLite is asked, so the details carry no SQLErr entries.
    return common::Error(std::string(kSQExceptionDomain), 1,
                         common::Dictionary{{"name", std::string(name)}, {"reason", std::string(reason)},
                                            {std::string(common::kLocalizedDescriptionKey), std::string(reason)}});
}

}  // namespace

// ---- Statements ----

NDTSQStatement::NDTSQStatement(platform::sqlite::Statement statement)
    : statement_(std::move(statement)), columnCount_(statement_.columnCount()), bindCount_(statement_.parameterCount()) {}

common::Result<void> NDTSQStatement::nextBind() {
    // SQLite numbers parameters from 1, so the position is that of the last one bound and moves up
    // before the bind. With two parameters the binds use 1 and 2; a third finds 2 >= 2 and fails,
    // leaving the position as it was.
    if (bindPosition_ >= bindCount_) return common::Unexpected(plainFailure("SQLBindError", "Index out of bounds"));
    ++bindPosition_;
    return {};
}

common::Result<int> NDTSQStatement::nextColumn() {
    if (fetchPosition_ >= columnCount_) return common::Unexpected(plainFailure("SQLFetchError", "Column out of bounds"));
    // Columns count from 0, unlike parameters, so the current position is handed out first and
    // moved afterwards.
    return fetchPosition_++;
}

common::Result<void> NDTSQStatement::bindInteger(std::int32_t value) {
    TRY(nextBind());
    return statement_.bind(bindPosition_, static_cast<std::int64_t>(value));
}

common::Result<void> NDTSQStatement::bindUint64(std::uint64_t value) {
    TRY(nextBind());
    // SQLite integers are signed: a value of 2^63 or more is stored as a negative number, 2^64 - 1
    // as -1. fetchUint64() casts it back unchanged, but SQL comparisons and sorting see the
    // negative value.
    return statement_.bind(bindPosition_, static_cast<std::int64_t>(value));
}

common::Result<void> NDTSQStatement::bindString(std::optional<std::string_view> value) {
    TRY(nextBind());
    if (!value) return statement_.bind(bindPosition_, nullptr);
    return statement_.bind(bindPosition_, *value);
}

common::Result<void> NDTSQStatement::bindDouble(double value) {
    TRY(nextBind());
    return statement_.bind(bindPosition_, value);
}

common::Result<void> NDTSQStatement::bindBlob(std::optional<std::span<const std::uint8_t>> value) {
    TRY(nextBind());
    if (!value) return statement_.bind(bindPosition_, nullptr);
    return statement_.bind(bindPosition_, common::Bytes(value->begin(), value->end()));
}

int NDTSQStatement::step() {
    // Each row is read from its first column again, so a loop over step() needs no
    // resetFetchCursor().
    fetchPosition_ = 0;
    auto row = statement_.step();
    if (!row) return codeOf(row.error());
    return *row ? kSQLiteRow : kSQLiteDone;
}

common::Result<std::int32_t> NDTSQStatement::fetchInteger() {
    const int column = TRY(nextColumn());
    return static_cast<std::int32_t>(statement_.convertedInteger(column));
}

common::Result<std::uint64_t> NDTSQStatement::fetchUint64() {
    const int column = TRY(nextColumn());
    return static_cast<std::uint64_t>(statement_.convertedInteger(column));
}

common::Result<std::optional<std::string>> NDTSQStatement::fetchString() {
    const int column = TRY(nextColumn());
    // Asked before the conversion, which is what keeps a NULL apart from an empty text. The column
    // counts as read either way, so the next fetch moves on to the following one.
    if (statement_.isNull(column)) return std::optional<std::string>();
    return std::optional<std::string>(statement_.convertedText(column));
}

common::Result<double> NDTSQStatement::fetchDouble() {
    const int column = TRY(nextColumn());
    return statement_.convertedReal(column);
}

common::Result<std::optional<common::Bytes>> NDTSQStatement::fetchBlob() {
    const int column = TRY(nextColumn());
    if (statement_.isNull(column)) return std::optional<common::Bytes>();
    return std::optional<common::Bytes>(statement_.convertedBlob(column));
}

void NDTSQStatement::resetAndClear() {
    // SQLite keeps bindings across a reset, so they are cleared separately; a parameter left
    // unbound in the next run is then NULL and not the previous run's value. Neither call touches
    // the bind cursor, which run() sets back before the next use.
    statement_.reset();
    statement_.clearBindings();
}

// ---- Schemas ----

common::Result<void> NDTSQSchema::executeSql(std::string_view sql) {
    // Also the answer when a schema's methods are called before addSchema().
    if (!db_) return common::Unexpected(plainFailure("NDTSQExecuteSql", "The schema is attached to no file"));
    return db_->executeSql(sql);
}

common::Result<void> NDTSQSchema::parseSql(std::string_view sql, const std::function<int(NDTSQStatement&)>& run) {
    if (!db_) return common::Unexpected(plainFailure("NDTSQParse", "The schema is attached to no file"));
    return db_->parseSql(sql, run);
}

// ---- The file ----

common::Result<std::shared_ptr<NDTSQFile>> NDTSQFile::open(std::string pathTemplate, std::weak_ptr<NDTSQFileDelegate> delegate) {
    // Bootstrapping waits until a shared_ptr owns the object, because addSchema() calls
    // shared_from_this(), which fails inside the constructor.
    std::shared_ptr<NDTSQFile> file(new NDTSQFile(std::move(pathTemplate), std::move(delegate)));
    TRY(file->bootstrap());
    return file;
}

NDTSQFile::NDTSQFile(std::string pathTemplate, std::weak_ptr<NDTSQFileDelegate> delegate)
    : pathTemplate_(std::move(pathTemplate)), delegate_(std::move(delegate)) {}

NDTSQFile::~NDTSQFile() {
    // Statements and the connection belong to the queue.
    queue_.sync([this] {
        // Cached statements go first: SQLite wants a connection's statements finalized before the
        // connection is closed.
        statements_.reset();
        database_.reset();
    });
}

std::string NDTSQFile::pathFromTemplate(std::string_view pathTemplate, double unixSeconds) {
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    // tm counts years from 1900 and months from 0: 116 and 10 print as 2016 and 11.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
    std::string path(pathTemplate);
    // The search resumes behind the inserted stamp of 15 characters, so inserted text is not
    // scanned again. In "/a/%t-%t" the first match is at 3, the search goes on at 18 and finds the
    // second at 19.
    for (std::size_t at = path.find("%t"); at != std::string::npos; at = path.find("%t", at + std::strlen(stamp)))
        path.replace(at, 2, stamp);
    return path;
}

common::Error NDTSQFile::failure(std::string_view name, std::string_view reason, int code) const {
    common::Dictionary details{{"name", std::string(name)},
                               {"reason", std::string(reason)},
                               {std::string(common::kLocalizedDescriptionKey), std::string(reason)},
                               {"SQLErrString", platform::sqlite::resultCodeText(code)},
                               {"SQLErrMessage", lastMessage_},
                               {"SQLErrCode", common::Value::int64(code)}};
    return common::Error(std::string(kSQExceptionDomain), code, std::move(details));
}

common::Result<void> NDTSQFile::bootstrap() {
    struct Depth {
        std::atomic<std::int32_t>& depth;
        ~Depth() { depth.fetch_sub(1); }
    };
    // Creating tables below may itself fail with a code that calls for a new file and so lead back
    // here. The counter turns that nested call into an error where it would otherwise recurse
    // without end; a second thread arriving during a bootstrap gets the same error.
    if (bootstrapDepth_.fetch_add(1) != 0) {
        bootstrapDepth_.fetch_sub(1);
        return common::Unexpected(failure("NDTSQBootstrapLoop", "Attempt to create database failed.", kSQLiteOK));
    }
    // Made only after the check has passed, so every return from here on, including those in TRY,
    // lowers the counter exactly once.
    Depth leave{bootstrapDepth_};
    // Asked on the first opening too, not just on later ones. The new template replaces the old
    // one for good.
    if (auto delegate = delegate_.lock())
        if (auto renamed = delegate->newFileName(*this)) pathTemplate_ = std::move(*renamed);
    TRY(openDatabase());
    // Set before any addSchema(), because addSchema() reads stored versions through it. Its own
    // table comes first for the same reason: each later schema looks itself up there.
    versions_ = TRY(NDTSQKeyValueStore::create(std::string(kVersionsTable)));
    TRY(addSchema(versions_));
    // Every schema still alive gets its tables in the new file.
    std::vector<std::shared_ptr<NDTSQSchema>> alive;
    // Collected as strong pointers first, so no schema can vanish between the check and its turn,
    // and addSchema() is free to change members_ meanwhile.
    for (const auto& weak : members_)
        if (auto schema = weak.lock(); schema && schema != versions_) alive.push_back(std::move(schema));
    for (const auto& schema : alive) TRY(addSchema(schema));
    return {};
}

common::Result<void> NDTSQFile::openDatabase() {
    // The in-memory name is passed on literally and skips all directory and protection handling.
    const std::string path = pathTemplate_ == kMemory ? std::string(kMemory) : pathFromTemplate(pathTemplate_, common::nowUnix());
    if (path != kMemory) {
        const std::string parent = std::filesystem::path(path).parent_path().string();
        // Ownership is best effort: neither a missing "mobile" user nor a failed change of owner
        // stops the opening.
        if (!parent.empty() && common::fs::makePath(parent, 0775))
            if (auto mobile = common::fs::userNamed("mobile")) (void)common::fs::setOwnerOfItem(parent, mobile->uid, mobile->gid);
    }
    common::Result<void> opened;
    queue_.sync([&] {
        // Replacing the cache drops the statements of the old connection before that connection is
        // closed on the next line. Kept statements would still refer to the old file.
        statements_ = std::make_unique<common::EvictingCache<std::string, std::shared_ptr<NDTSQStatement>>>(kStatementCacheLimit);
        database_.reset();
        platform::sqlite::DatabaseOptions options;
        options.mode = 0644;
        // The files' protection class is 4: readable whatever the lock state.
        if (path != kMemory) options.protection = common::fs::ProtectionClass::None;
        options.journal = platform::sqlite::Journal::WriteAhead;
        options.queue = queue_;
        database_ = std::make_unique<platform::sqlite::Database>(path, std::move(options));
        // The lambda cannot return the failure from openDatabase(), so it leaves it in `opened`.
        if (auto ready = database_->open(); !ready) {
            lastMessage_ = ready.error().description();
            opened = common::Unexpected(failure("NDTSQOpenDatabase", "Cannot open database for writing", codeOf(ready.error())));
        }
    });
    path_ = path;
    return opened;
}

common::Result<void> NDTSQFile::addSchema(const std::shared_ptr<NDTSQSchema>& schema) {
    // Needed before createTables(), whose SQL goes through this pointer.
    schema->db_ = shared_from_this();
    bool member = false;
    // Bootstrap adds schemas that are members already; the check keeps each from being listed
    // twice.
    for (const auto& weak : members_) member = member || weak.lock() == schema;
    if (!member) members_.push_back(schema);
    TRY(schema->createTables());
    const std::string instance = schema->instanceName();
    const std::int32_t stored = TRY(storedVersion(instance));
    // Any difference migrates, a lower current version too. A missing entry counts as 1, so a
    // schema of version 2 is migrated from 1 even in a new file: the tables made by createTables()
    // must be ones that migrateFrom(1) accepts. A version 1 schema leaves no entry.
    if (schema->currentVersion() == stored) return {};
    TRY(schema->migrateFrom(stored));
    // Written only after the migration succeeded; a failed one is tried again at the next
    // addSchema().
    return versions_->setInteger(schema->currentVersion(), instance);
}

common::Result<std::int32_t> NDTSQFile::storedVersion(const std::string& instance) { return versions_->getInteger(instance, 1); }

common::Result<void> NDTSQFile::executeSql(std::string_view sql) {
    // At most two rounds: the second returns its failure whatever the code. Statements here are
    // prepared anew and not cached.
    for (int attempt = 0;; ++attempt) {
        int outcome = kSQLiteOK;
        queue_.sync([&] {
            auto statement = database_->prepare(sql);
            if (!statement) {
                lastMessage_ = statement.error().description();
                outcome = codeOf(statement.error());
                return;
            }
            auto ran = statement->run();
            if (!ran) {
                lastMessage_ = ran.error().description();
                outcome = codeOf(ran.error());
            }
        });
        if (outcome == kSQLiteOK) return {};
        if (attempt == 0 && calledForRecreation(outcome)) {
            // Outside the sync block on purpose, since bootstrap() enters the queue itself and a
            // nested sync on a serial queue would deadlock.
            TRY(bootstrap());
            continue;
        }
        return common::Unexpected(failure("NDTSQExecuteSql", "Error parsing or executing SQL in executeSql:", outcome));
    }
}

common::Result<void> NDTSQFile::parseSql(std::string_view sql, const std::function<int(NDTSQStatement&)>& block) {
    // The list has exactly one text, so front() exists whenever the block is called.
    return run({std::string(sql)}, [&](std::vector<NDTSQStatement*>& statements) { return block(*statements.front()); }, "NDTSQParse",
               "Error parsing or executing SQL in parseSql:andExecute:");
}

common::Result<void> NDTSQFile::parseMultipleSql(const std::vector<std::string>& sql, const std::function<int(std::vector<NDTSQStatement*>&)>& block) {
    // All statements are handed over in the order of `sql` and in one turn of the queue, so no
    // other caller's work comes between them.
    return run(sql, block, "SQLParseError", "Error parsing or executing SQL in parseMultipleSql:andExecute:");
}

common::Result<void> NDTSQFile::run(const std::vector<std::string>& sql, const std::function<int(std::vector<NDTSQStatement*>&)>& block,
                                    std::string_view name, std::string_view reason) {
    for (int attempt = 0;; ++attempt) {
        int outcome = kSQLiteOK;
        queue_.sync([&] {
            // Shared ownership keeps a statement alive when a later insert of the same call evicts
            // it from the cache. The list ends with the sync block, so no statement of the old
            // connection is still held when bootstrap() closes it.
            std::vector<std::shared_ptr<NDTSQStatement>> held;
            std::vector<NDTSQStatement*> statements;
            for (const std::string& text : sql) {
                std::shared_ptr<NDTSQStatement>* cached = statements_->find(text);
                if (!cached) {
                    auto prepared = database_->prepare(text);
                    if (!prepared) {
                        lastMessage_ = prepared.error().description();
                        outcome = codeOf(prepared.error());
                        return;
                    }
                    cached = &statements_->insert(text, std::make_shared<NDTSQStatement>(std::move(*prepared)));
                }
                held.push_back(*cached);
                // A cached statement still has the bind position of its last run; without this its
                // first bind would continue there or fail as out of bounds.
                held.back()->resetBindCursor();
                statements.push_back(held.back().get());
            }
            outcome = block(statements);
            // Done after failures too. An unreset SELECT would keep its read transaction open and
            // hand its leftover position to the next user of the cached statement.
            for (const auto& statement : held) statement->resetAndClear();
        });
        if (succeeded(outcome)) return {};
        if (attempt == 0 && calledForRecreation(outcome)) {
            TRY(bootstrap());
            // The block runs a second time, against the new file, so what it changes outside the
            // database must bear repeating.
            continue;
        }
        return common::Unexpected(failure(name, reason, outcome));
    }
}

common::Result<void> NDTSQFile::transactionWord(std::string_view word) {
    // The connection is used directly here, without a sync, which is valid only for code already
    // running on the queue. A sync would deadlock inside a run block.
    if (!queue_.isCurrent()) return common::Unexpected(plainFailure("SQLTransactionError", "Not on the file's queue"));
    if (auto done = database_->executeScript(word); !done) {
        lastMessage_ = done.error().description();
        return common::Unexpected(failure("SQLTransactionError", std::string(word == "BEGIN" ? "Error executing begin." : word == "COMMIT" ? "Error executing commit." : "Error executing rollback."), codeOf(done.error())));
    }
    return {};
}

common::Result<void> NDTSQFile::begin() { return transactionWord("BEGIN"); }
common::Result<void> NDTSQFile::commit() { return transactionWord("COMMIT"); }
common::Result<void> NDTSQFile::rollback() { return transactionWord("ROLLBACK"); }

std::int64_t NDTSQFile::lastInsertedRowId() const {
    // The connection belongs to the queue: a caller off it asks there.
    if (!queue_.isCurrent()) return queue_.syncValue([this] { return lastInsertedRowId(); });
    return database_ ? database_->lastInsertRowId() : 0;
}

}  // namespace contactferryd::toolkit
