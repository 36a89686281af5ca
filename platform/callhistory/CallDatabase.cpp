#include "platform/callhistory/CallDatabase.h"

#include <cmath>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/callhistory/StoreSchema.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/sqlite/Database.h"

namespace platform::callhistory {

namespace {

const common::Log kDatabaseLog{"com.tamsor.callhistory", "Database"};

common::Unexpected injected(std::string_view operation) {
    return common::fail(common::PlatformError::Cancelled, "injected " + std::string(operation) + " failure");
}

sqlite::DatabaseOptions storeOptions(const Queue& queue) {
    sqlite::DatabaseOptions options;
    options.protection = common::fs::ProtectionClass::UntilFirstUnlock;
    options.mode = 0644;
    options.queue = queue;
    options.schema.version = 1;
    options.schema.create = [](sqlite::Database& db) { return store::create(db); };
    return options;
}

std::vector<std::string> currentColumns() {
    std::vector<std::string> out;
    for (const store::Field& field : store::fields()) out.emplace_back(field.name);
    return out;
}

// Fills temp.predicate_values with a compiled predicate's lists.
common::Result<void> loadLists(sqlite::Database& db, const std::vector<common::Array>& lists) {
    if (lists.empty()) return {};
    TRY(db.executeScript("CREATE TEMP TABLE IF NOT EXISTS predicate_values (list INTEGER, value); DELETE FROM temp.predicate_values"));
    for (std::size_t list = 0; list < lists.size(); ++list)
        for (const common::Value& value : lists[list])
            TRY(db.execute("INSERT INTO temp.predicate_values (list, value) VALUES (?, ?)", static_cast<std::int64_t>(list), value));
    return {};
}

void announceInserted(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (auto posted = notecenter::postToDevice("distributed", {std::string(kCallRecordInsertedNotification), {}, {}}); !posted)
            kDatabaseLog.error("Could not post %{public}s: %@", std::string(kCallRecordInsertedNotification), posted.error());
    }
}

}  // namespace

std::shared_ptr<DialmereDBClientHandle> DialmereDBClientHandle::createForServer() {
    return std::make_shared<DialmereDBClientHandle>(std::string(kStorePath));
}

DialmereDBClientHandle::DialmereDBClientHandle(std::string devicePath)
    : devicePath_(std::move(devicePath)), queue_(Queue::serial("com.tamsor.callhistory.database")) {}

DialmereDBClientHandle::~DialmereDBClientHandle() {
    queue_.sync([this] {
        if (pending_) {
            (void)commitPending();
        }
        database_.reset();
    });
}

template <class F>
auto DialmereDBClientHandle::onQueue(F&& body) -> decltype(body()) {
    if (queue_.isCurrent()) return body();
    return queue_.syncValue(std::forward<F>(body));
}

common::Result<sqlite::Database*> DialmereDBClientHandle::database() {
    if (!database_) {
        TRY(common::fs::makeDirectories(common::fs::hostPath(std::filesystem::path(devicePath_).parent_path().string()), 0755));
        database_ = std::make_unique<sqlite::Database>(devicePath_, storeOptions(queue_));
    }
    TRY(database_->open());
    return database_.get();
}

common::Result<void> DialmereDBClientHandle::beginPending() {
    if (pending_) return {};
    sqlite::Database* db = TRY(database());
    pending_ = std::make_unique<sqlite::Transaction>(TRY(db->begin()));
    return {};
}

common::Result<void> DialmereDBClientHandle::commitPending() {
    if (!pending_) return {};
    std::unique_ptr<sqlite::Transaction> transaction = std::move(pending_);
    const std::size_t inserted = std::exchange(pendingInserts_, 0);
    TRY(transaction->commit());
    announceInserted(inserted);
    return {};
}

common::Result<void> DialmereDBClientHandle::finishChange(bool save) {
    if (!save) return {};
    if (store::consumeInjectedFailure("save")) return injected("save");
    return commitPending();
}

common::Result<std::vector<CHRecentCall>> DialmereDBClientHandle::select(const std::string& where, const common::Array& values,
                                                                         const std::vector<common::Array>& lists,
                                                                         std::string_view suffix) {
    sqlite::Database* db = TRY(database());
    TRY(loadLists(*db, lists));
    auto statement = TRY(db->prepare("SELECT " + store::selectList() + " FROM call WHERE " + where + " " + std::string(suffix)));
    for (std::size_t i = 0; i < values.size(); ++i) TRY(statement.bind(static_cast<int>(i + 1), values[i]));
    static const std::vector<std::string> columns = currentColumns();
    std::vector<CHRecentCall> out;
    while (TRY(statement.step())) out.push_back(TRY(store::recordFromRow(statement, columns)));
    return out;
}

common::Result<std::optional<CHRecentCall>> DialmereDBClientHandle::fetchObjectWithUniqueId(const std::string& uniqueId) {
    return onQueue([&]() -> common::Result<std::optional<CHRecentCall>> {
        if (store::consumeInjectedFailure("fetch")) return injected("fetch");
        auto found = TRY(select("unique_id = ?", {common::Value(uniqueId)}, {}, "ORDER BY id LIMIT 1"));
        if (found.empty()) return std::optional<CHRecentCall>();
        return std::optional<CHRecentCall>(std::move(found.front()));
    });
}

common::Result<std::vector<CHRecentCall>> DialmereDBClientHandle::fetchAllObjectsWithUniqueId(const std::string& uniqueId) {
    return onQueue([&]() -> common::Result<std::vector<CHRecentCall>> {
        if (store::consumeInjectedFailure("fetch")) return injected("fetch");
        return select("unique_id = ?", {common::Value(uniqueId)}, {}, "ORDER BY id");
    });
}

common::Result<std::vector<CHRecentCall>> DialmereDBClientHandle::fetchObjectsWithPredicate(const CHPredicate& predicate) {
    return onQueue([&]() -> common::Result<std::vector<CHRecentCall>> {
        if (store::consumeInjectedFailure("fetch")) return injected("fetch");
        CompiledPredicate compiled = TRY(compilePredicate(predicate));
        return select("visible = 1 AND (" + compiled.sql + ")", compiled.values, compiled.lists, "ORDER BY date DESC");
    });
}

common::Result<std::int64_t> DialmereDBClientHandle::deleteWithPredicate(const CHPredicate& predicate) {
    return onQueue([&]() -> common::Result<std::int64_t> {
        if (store::consumeInjectedFailure("delete")) return injected("delete");
        CompiledPredicate compiled = TRY(compilePredicate(predicate));
        sqlite::Database* db = TRY(database());
        TRY(loadLists(*db, compiled.lists));
        auto statement = TRY(db->prepare("DELETE FROM call WHERE " + compiled.sql));
        for (std::size_t i = 0; i < compiled.values.size(); ++i) TRY(statement.bind(static_cast<int>(i + 1), compiled.values[i]));
        TRY(statement.run());
        return db->changes();
    });
}

std::vector<CHRecentCall> DialmereDBClientHandle::fetchAll() {
    return onQueue([&] {
        auto found = select("visible = 1", {}, {}, "ORDER BY date DESC LIMIT " + std::to_string(kFetchAllLimit));
        return found ? std::move(*found) : std::vector<CHRecentCall>{};
    });
}

std::vector<CHRecentCall> DialmereDBClientHandle::fetchAllNoLimit() {
    return onQueue([&] {
        auto found = select("visible = 1", {}, {}, "ORDER BY date DESC");
        return found ? std::move(*found) : std::vector<CHRecentCall>{};
    });
}

std::optional<CHRecentCall> DialmereDBClientHandle::matchCallWithFingerprint(const CHRecentCall& call) {
    if (!call.date) return std::nullopt;
    return onQueue([&]() -> std::optional<CHRecentCall> {
        auto candidates = select("date BETWEEN ? AND ? AND call_category IS ? AND service_provider IS ?",
                                 {common::Value(*call.date - kFingerprintDateTolerance), common::Value(*call.date + kFingerprintDateTolerance),
                                  common::Value(static_cast<std::int64_t>(call.callCategory)),
                                  call.serviceProvider ? common::Value(*call.serviceProvider) : common::Value()},
                                 {}, "ORDER BY id");
        if (!candidates) return std::nullopt;
        for (CHRecentCall& candidate : *candidates)
            if (match(candidate, call)) return std::move(candidate);
        return std::nullopt;
    });
}

common::Result<void> DialmereDBClientHandle::createCallRecord(const CHRecentCall& call, bool save) {
    return onQueue([&]() -> common::Result<void> {
        if (store::consumeInjectedFailure("create")) return injected("create");
        TRY(beginPending());
        TRY(store::insertRecord(*TRY(database()), call));
        ++pendingInserts_;
        return finishChange(save);
    });
}

common::Result<void> DialmereDBClientHandle::updateCallRecords(const std::map<std::string, common::Dictionary>& updates, bool save) {
    return onQueue([&]() -> common::Result<void> {
        TRY(beginPending());
        sqlite::Database* db = TRY(database());
        for (const auto& [uniqueId, properties] : updates) {
            for (const auto& [key, value] : properties) {
                std::string_view column;
                common::Value bound = value;
                if (key == kCallUpdatePropertyBytesUsed) column = "bytes_of_data_used";
                else if (key == kCallUpdatePropertyCallStatus) column = "call_status";
                else if (key == kCallUpdatePropertyRead) {
                    column = "read";
                    bound = common::Value(value.asFlag().value_or(false) ? 1 : 0);
                } else if (key == kCallUpdatePropertyOutgoingLocalParticipantUUID) {
                    column = "outgoing_local_participant_uuid";
                    if (auto uuid = value.asUuid()) bound = common::Value(uuid->string());
                } else {
                    continue;
                }
                TRY(db->execute("UPDATE call SET " + std::string(column) + " = ? WHERE unique_id = ?", bound, uniqueId));
            }
        }
        return finishChange(save);
    });
}

common::Result<void> DialmereDBClientHandle::deleteObjectWithUniqueId(const std::string& uniqueId, bool save) {
    return onQueue([&]() -> common::Result<void> {
        if (store::consumeInjectedFailure("delete")) return injected("delete");
        TRY(beginPending());
        sqlite::Database* db = TRY(database());
        TRY(db->execute("DELETE FROM call WHERE id = (SELECT id FROM call WHERE unique_id = ? ORDER BY id LIMIT 1)", uniqueId));
        if (db->changes() == 0) return common::fail(common::PlatformError::NotFound, "no call with that unique id");
        return finishChange(save);
    });
}

common::Result<void> DialmereDBClientHandle::saveDatabase() {
    return onQueue([&]() -> common::Result<void> { return finishChange(true); });
}

bool DialmereDBClientHandle::createCallRecords(const std::vector<CHRecentCall>& calls) {
    return onQueue([&] {
        auto created = [&]() -> common::Result<void> {
            TRY(beginPending());
            for (const CHRecentCall& call : calls) {
                TRY(store::insertRecord(*TRY(database()), call));
                ++pendingInserts_;
            }
            return commitPending();
        }();
        if (!created) kDatabaseLog.error("Could not create %zu call records: %@", calls.size(), created.error());
        return static_cast<bool>(created);
    });
}

bool DialmereDBClientHandle::moveCallRecordsFromDatabaseAtURL(const std::string& sourcePath) {
    sqlite::DatabaseOptions options;
    options.untrusted = true;
    options.untrustedMaxBytes = kMaxImportedStoreBytes;
    std::vector<CHRecentCall> calls;
    auto read = [&]() -> common::Result<void> {
        // The copy is read on the handle's queue, which owns every database of this handle.
        return onQueue([&]() -> common::Result<void> {
            options.queue = queue_;
            sqlite::Database source(sourcePath, options);
            std::vector<std::string> columns;
            auto info = TRY(source.prepare("SELECT name FROM pragma_table_info('call')"));
            while (TRY(info.step())) {
                std::string name = TRY(info.text(0));
                if (isRecordField(name) && name != "visible") columns.push_back(std::move(name));
            }
            if (columns.empty()) return common::fail(common::PlatformError::Invalid, "the store holds no calls table");
            std::string list;
            for (const std::string& column : columns) list += (list.empty() ? "" : ", ") + column;
            auto rows = TRY(source.prepare("SELECT " + list + " FROM main.call"));
            // A row whose fields are not of their types is left out; the others still come.
            while (TRY(rows.step())) {
                auto call = store::recordFromRow(rows, columns);
                if (call) calls.push_back(std::move(*call));
                else kDatabaseLog.error("Skipping a call of %{public}s: %@", sourcePath, call.error());
            }
            return {};
        });
    };
    if (auto imported = read(); !imported) {
        kDatabaseLog.error("Could not read the calls of %{public}s: %@", sourcePath, imported.error());
        return false;
    }
    return createCallRecords(calls);
}

bool DialmereDBClientHandle::resetAllTimers() {
    return onQueue([&] {
        auto db = database();
        return db && (*db)->execute("UPDATE timers SET seconds = 0");
    }) ? true : false;
}

common::Result<void> DialmereDBClientHandle::performTransaction(const std::function<common::Result<void>()>& body) {
    return onQueue([&]() -> common::Result<void> {
        sqlite::Database* db = TRY(database());
        sqlite::Transaction scope = TRY(db->begin());
        TRY(body());
        return scope.commit();
    });
}

void DialmereDBClientHandle::performBatch(const std::function<void()>& body) {
    onQueue([&] {
        body();
        return 0;
    });
}

// The manager.

common::Result<std::string> CHDatabaseManager::getDBLocation(bool, bool) { return std::string(kStorePath); }

void CHDatabaseManager::reFetchState() {
    handle_.onQueue([&] {
        // Changes whose save failed live in the connection's open transaction: closing would
        // leave it holding the store's write lock, so every later change would wait and fail.
        // They wait for their save instead, and the connection with them.
        if (handle_.pending_) kDatabaseLog.info("Keeping the store open: unsaved changes wait for a save");
        else if (handle_.database_) handle_.database_->close();
        return 0;
    });
}

bool CHDatabaseManager::createDataStore() {
    return handle_.onQueue([&] { return static_cast<bool>(handle_.database()); });
}

std::int64_t CHDatabaseManager::dataStoreType() {
    return handle_.onQueue([&]() -> std::int64_t {
        auto db = handle_.database();
        if (!db) return 0;
        auto type = store::metadata(**db, "store_type");
        return type ? type->asInt64().value_or(0) : 0;
    });
}

bool CHDatabaseManager::replacePersistentStore(const std::string& destination, const std::string& source) {
    Queue queue = Queue::serial("com.tamsor.callhistory.copy");
    return queue.syncValue([&] {
        sqlite::DatabaseOptions options = storeOptions(queue);
        sqlite::Database from(source, options);
        auto copied = from.backupTo(destination, 0644);
        if (!copied) kDatabaseLog.error("Could not copy the store to %{public}s: %@", destination, copied.error());
        return static_cast<bool>(copied);
    });
}

bool CHDatabaseManager::makeDatabaseAtURLClassCDataProtected(const std::string& devicePath) {
    return static_cast<bool>(common::fs::setProtectionClass(common::fs::hostPath(devicePath), common::fs::ProtectionClass::UntilFirstUnlock));
}

int CHDatabaseManager::downgradeDatabaseAtLocation(const std::string& devicePath, int version) {
    Queue queue = Queue::serial("com.tamsor.callhistory.downgrade");
    return queue.syncValue([&]() -> int {
        sqlite::DatabaseOptions options = storeOptions(queue);
        sqlite::Database db(devicePath, options);
        auto downgraded = db.transaction([&]() -> common::Result<void> {
            const int current = TRY(store::schemaVersion(db));
            if (version > current) return common::fail(common::PlatformError::Invalid, "cannot upgrade by downgrading");
            for (const store::Field& field : store::fields())
                if (field.sinceVersion > version && field.sinceVersion <= current)
                    TRY(db.executeScript("ALTER TABLE call DROP COLUMN " + std::string(field.name)));
            return store::setMetadata(db, "version", common::Value(version));
        });
        if (!downgraded) {
            kDatabaseLog.error("Could not downgrade %{public}s to version %d: %@", devicePath, version, downgraded.error());
            return 1;
        }
        return 0;
    });
}

bool CHDatabaseManager::destroyDBAtLocation(const std::string& devicePath) {
    std::error_code ec;
    const std::filesystem::path host = common::fs::hostPath(devicePath);
    bool removed = std::filesystem::remove(host, ec) && !ec;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(host.string() + suffix, ec);
    return removed;
}

void CHDatabaseManager::moveCallsFromTempDatabase() {
    // Calls made while the store was temporary already live in the one store file.
    kDatabaseLog.info("No temporary database to move calls from");
}

}  // namespace platform::callhistory
