/*
 * Keeps one row per contact identifier in an SQLite table and runs its operations on one serial
 * queue inside a common frame: beginOperation() stops the idle timer and opens the database, the
 * operation runs, endOperation() starts the timer again. async() queues that frame and sync()
 * waits for it, so calls from one thread take effect in the order they were made. An opening that
 * fails is logged and the operation still runs, which is why the operations check db_ themselves.
 * The _LOCKED lookup adds no frame and suits a caller already inside one.
 */
#include "daemons/contactferryd/sync/ContactsShadow.h"

#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/sync/DatabaseFileManager.h"
#include "platform/ipc/Transaction.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/SqliteError.h"

namespace contactferryd {

namespace {

constexpr std::chrono::seconds kIdleClose{60};

constexpr std::string_view kUpdate = "update ABSyncState set hash = ? where guid = ?;";
// The parameters run guid, hash here but hash, guid in the update above; the arguments in upsert()
// follow each order.
constexpr std::string_view kInsert = "insert into ABSyncState (guid, hash) values( ?, ? );";
constexpr std::string_view kDelete = "delete from ABSyncState where guid = ?;";
constexpr std::string_view kLookup = "select hash from ABSyncState where guid = ?;";
constexpr std::string_view kAllGuids = "select guid from ABSyncState;";
constexpr std::string_view kCount = "select count() from ABSyncState;";
// A NULL mark means not seen since the last clearing, 1 means seen. A new row gets no mark from
// the insert, so it counts as unmarked until setMark() names it.
constexpr std::string_view kClearMarks = "update ABSyncState set mark = NULL;";
constexpr std::string_view kSetMark = "update ABSyncState set mark = 1 where guid = ?;";
constexpr std::string_view kUnmarked = "select guid from ABSyncState where mark is null;";
constexpr std::string_view kUnmarkedCount = "select count() from ABSyncState where mark is null;";

// A statement that fails is logged and the next one still runs, and the result is success either
// way. This matters for the last one: SQLite's "add column" has no "if not exists" form and fails
// on a table that already has the column.
common::Result<void> createSchema(platform::sqlite::Database& db) {
    for (std::string_view sql : {"create table if not exists ABSyncState (guid TEXT, hash INT);",
                                 "create unique index if not exists ABGUIDIndex on ABSyncState (guid);",
                                 "alter table ABSyncState add column mark int;"})
        if (auto done = db.executeScript(sql); !done) generalLog().error("SQL Exec error: %{public}s", done.error().description());
    return {};
}

}  // namespace

// Allocated once and not destroyed, so the shared shadow's queue and database stay usable until
// the process ends.
ABSContactsShadow& ABSContactsShadow::instance() {
    static auto* shadow = new ABSContactsShadow([] { return ABSDatabaseFileManager::syncStateDBPathFor("ABSABShadow.db"); });
    return *shadow;
}

ABSContactsShadow::ABSContactsShadow(PathProvider path) : path_(std::move(path)) {}

// The operations queued earlier capture `this`. Waiting on the serial queue lets them finish
// first, and then cancels the idle timer that the last of them started.
ABSContactsShadow::~ABSContactsShadow() {
    queue_.sync([this] {
        if (idleTimer_) idleTimer_.cancel();
        idleTimer_ = platform::Timer();
        db_.reset();
    });
}

template <class F>
void ABSContactsShadow::async(F&& operation) {
    // The transaction begins on the caller's thread, before the block is queued, so there is no
    // gap between the call and its execution. The block shares ownership and ends it after the
    // whole frame has run.
    auto transaction = std::make_shared<platform::ipc::NamedTransaction>("shadowDbRun");
    transaction->beginTransaction();
    queue_.async([this, transaction, operation = std::forward<F>(operation)]() mutable {
        beginOperation();
        operation();
        endOperation();
        transaction->endTransaction();
    });
}

// Capturing by reference is enough here, because the caller's frame stays in place until the block
// has run.
template <class F>
void ABSContactsShadow::sync(F&& operation) {
    queue_.sync([&] {
        beginOperation();
        operation();
        endOperation();
    });
}

// The timer goes first: left running from an earlier use, it would close the database less than 60
// seconds after this one. The result of open() is not passed on.
void ABSContactsShadow::beginOperation() {
    if (idleTimer_) idleTimer_.cancel();
    idleTimer_ = platform::Timer();
    open();
}

// The timer fires on the shadow's own serial queue, so a close cannot fall into the middle of an
// operation. If the opening failed, the handler finds no open database and does nothing.
void ABSContactsShadow::endOperation() {
    idleTimer_ = platform::Timer::start(queue_, kIdleClose, platform::Repeat::Once, [this] {
        if (!db_ || !db_->isOpen()) return;
        generalLog().log("shadow idleTimer fired on instance <%p>", static_cast<const void*>(this));
        close();
        idleTimer_ = platform::Timer();
    });
}

// An open database is used as it is, without asking for the path. The provider is called only when
// the database is closed, so a new path waits for the next opening.
bool ABSContactsShadow::open() {
    if (db_ && db_->isOpen()) return true;
    // The path of the pairing at this opening: a switch since the last one moves the shadow.
    // Before any pairing the rows go to a private database that the idle close discards.
    const std::string path = path_().value_or(std::string(platform::sqlite::kInMemoryPath));
    // With an unchanged path the Database object left by close() is opened again; a different path
    // gets a new one with its own schema options.
    if (!db_ || openPath_ != path) {
        platform::sqlite::DatabaseOptions options;
        options.queue = queue_;
        options.schema.version = 1;
        options.schema.create = createSchema;
        db_ = std::make_unique<platform::sqlite::Database>(path, std::move(options));
        openPath_ = path;
    }
    if (auto opened = db_->open(); !opened) {
        generalLog().error("SQL Exec error: %{public}s", opened.error().description());
        return false;
    }
    return true;
}

// The object and openPath_ stay, so the next open() can compare paths. The transaction covers the
// time the close takes.
void ABSContactsShadow::close() {
    platform::ipc::ScopedTransaction closing;
    if (db_) db_->close();
}

// Asks on the queue but outside the common frame, so the question neither opens the database nor
// postpones the idle close.
bool ABSContactsShadow::isOpenForTesting() {
    return queue_.syncValue([this] { return db_ && db_->isOpen(); });
}

// The update comes first and leaves the row's mark alone. When it changed no row, or failed, the
// insert follows; the unique index on guid keeps a second row for the same contact out.
void ABSContactsShadow::upsert(const std::string& guid, std::uint64_t hash) {
    if (!db_ || !db_->isOpen()) return;
    // SQLite integers are signed 64-bit. A hash of 2^63 + 5 is stored as a negative number and the
    // cast back in the lookup restores it.
    const auto value = static_cast<std::int64_t>(hash);
    auto updated = db_->execute(kUpdate, value, guid);
    if (updated && db_->changes() == 1) return;
    if (auto inserted = db_->execute(kInsert, guid, value); !inserted)
        generalLog().error("SQL Update error: %d", static_cast<int>(platform::sqlite::primaryResultCode(inserted.error())));
}

// The key and hash are copied out before queueing, since `object` is only borrowed for the length
// of the call.
void ABSContactsShadow::addObject(const ABSKeyedState& object) {
    async([this, guid = object.portableKey().guid(), hash = object.hashVal()] { upsert(guid, hash); });
}

void ABSContactsShadow::deleteObject(const ABSKeyedState& object) {
    async([this, guid = object.portableKey().guid()] {
        if (db_ && db_->isOpen()) (void)db_->execute(kDelete, guid);
    });
}

// The date is cut to whole seconds, so 1700000000.9 is stored as 1700000000. Going through the
// signed type keeps a negative date defined, which a direct conversion from double to unsigned
// would not be.
void ABSContactsShadow::updateRecord(std::string identifier, double modificationTime) {
    async([this, identifier = std::move(identifier), modificationTime] {
        upsert(identifier, static_cast<std::uint64_t>(static_cast<std::int64_t>(modificationTime)));
    });
}

void ABSContactsShadow::deleteAll() {
    async([this] {
        if (db_ && db_->isOpen()) (void)db_->executeScript("delete from ABSyncState;");
    });
}

void ABSContactsShadow::clearMarks() {
    async([this] {
        if (db_ && db_->isOpen()) (void)db_->execute(kClearMarks);
    });
}

// An identifier without a row matches nothing, so marking creates no row.
void ABSContactsShadow::setMark(std::string identifier) {
    async([this, identifier = std::move(identifier)] {
        if (db_ && db_->isOpen()) (void)db_->execute(kSetMark, identifier);
    });
}

void ABSContactsShadow::getSyncObjectForDiffKey(ABSContactsPortableKey key, Found completion) {
    async([this, key = std::move(key), completion = std::move(completion)] { getSyncObjectForDiffKey_LOCKED(key, completion); });
}

// The completion is called once on every path, with null when there is no row, the database is
// closed or the read fails. The statement is out of scope by then.
void ABSContactsShadow::getSyncObjectForDiffKey_LOCKED(const ABSContactsPortableKey& key, const Found& completion) {
    checker_.assertCurrent();
    std::shared_ptr<ABSContactsDiffObject> found;
    if (db_ && db_->isOpen()) {
        if (auto lookup = db_->cached(kLookup); lookup && lookup->bindAll(key.guid())) {
            if (auto row = lookup->step(); row && *row)
                if (auto hash = lookup->integer(0)) found = std::make_shared<ABSContactsDiffObject>(key, static_cast<std::uint64_t>(*hash));
        }
    }
    completion(std::move(found));
}

// Count and rows are read on the same queue without a write of this class between them, so
// progress ends at 1: three rows give 1/3, 2/3 and 1. If the count fails or is 0, the step stays 1
// and no division by zero can occur.
void ABSContactsShadow::walk(std::string_view countSql, std::string_view rowsSql,
                             const std::function<bool(const ABSContactsPortableKey&, double)>& visit) {
    if (!db_ || !db_->isOpen()) return;
    double step = 1;
    if (auto count = db_->cached(countSql); count && count->step().value_or(false))
        if (auto n = count->integer(0); n && *n > 0) step = 1.0 / static_cast<double>(*n);
    auto rows = db_->prepare(rowsSql);
    if (!rows) return;
    for (std::int64_t n = 1; rows->step().value_or(false); ++n) {
        auto guid = rows->text(0);
        if (visit(ABSContactsPortableKey(guid ? *guid : std::string()), static_cast<double>(n) * step)) return;
    }
}

void ABSContactsShadow::forEach(const std::function<bool(const ABSContactsPortableKey&, double)>& visit) {
    sync([&] { walk(kCount, kAllGuids, visit); });
}

void ABSContactsShadow::sweepUnmarked(const std::function<void(const ABSContactsPortableKey&, double)>& visit) {
    // Every unmarked row is visited: what the block queues runs after the sweep.
    sync([&] {
        walk(kUnmarkedCount, kUnmarked, [&](const ABSContactsPortableKey& key, double progress) {
            visit(key, progress);
            return false;
        });
    });
}

}  // namespace contactferryd
