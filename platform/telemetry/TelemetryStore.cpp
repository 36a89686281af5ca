#include "platform/telemetry/TelemetryStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <mutex>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/sqlite/Database.h"

namespace platform::telemetry::detail {

namespace {

// Long enough for any other writer's single-statement transaction.
constexpr std::chrono::milliseconds kBusyTimeout{10000};

// Version 1 of the store. A table added later comes with a migration step and a new version, so
// stores already made get it too.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS scalars (key TEXT NOT NULL, day INTEGER NOT NULL, value INTEGER NOT NULL,"
    " PRIMARY KEY (key, day));"
    "CREATE TABLE IF NOT EXISTS distributions (id INTEGER PRIMARY KEY, key TEXT NOT NULL, day INTEGER NOT NULL,"
    " offset REAL NOT NULL, value REAL NOT NULL);"
    "CREATE INDEX IF NOT EXISTS distributions_by_key ON distributions (key, day);"
    "CREATE TABLE IF NOT EXISTS analytics_events (id INTEGER PRIMARY KEY, name TEXT NOT NULL, payload BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS power_log_events (id INTEGER PRIMARY KEY, client INTEGER NOT NULL, name TEXT NOT NULL,"
    " payload BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS wireless_metrics (id INTEGER PRIMARY KEY, metric INTEGER NOT NULL, payload BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS trace_points (id INTEGER PRIMARY KEY, pid INTEGER NOT NULL, code INTEGER NOT NULL,"
    " arg1 INTEGER NOT NULL, arg2 INTEGER NOT NULL, arg3 INTEGER NOT NULL, arg4 INTEGER NOT NULL);";

// Version 2: network symptoms and diagnostic snapshots.
constexpr const char* kSymptomReports =
    "CREATE TABLE IF NOT EXISTS symptom_reports (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL,"
    " payload BLOB NOT NULL);";

// Version 3: the component a wireless metric was submitted for (0 when none was named).
constexpr const char* kMetricComponents =
    "CREATE TABLE IF NOT EXISTS wireless_metrics (id INTEGER PRIMARY KEY, metric INTEGER NOT NULL, payload BLOB NOT NULL);"
    "ALTER TABLE wireless_metrics ADD COLUMN component INTEGER NOT NULL DEFAULT 0;";

sqlite::DatabaseOptions storeOptions(const Queue& queue) {
    sqlite::DatabaseOptions options;
    // Every process reports, whatever user it runs as, so the file is open to all users;
    // telemetry holds nothing secret.
    options.mode = 0666;
    options.protection = common::fs::ProtectionClass::None;
    // WAL lets readers and writers of other processes proceed together; NORMAL syncing keeps
    // every committed record across a process exit.
    options.journal = sqlite::Journal::WriteAhead;
    options.synchronous = sqlite::Synchronous::Normal;
    options.busyTimeout = kBusyTimeout;
    options.schema.version = 3;
    options.schema.create = [](sqlite::Database& db) -> common::Result<void> {
        TRY(db.executeScript(kSchema));
        TRY(db.executeScript(kSymptomReports));
        return db.executeScript(kMetricComponents);
    };
    options.schema.migrations = {{2, [](sqlite::Database& db) { return db.executeScript(kSymptomReports); }},
                                 {3, [](sqlite::Database& db) { return db.executeScript(kMetricComponents); }}};
    options.queue = queue;
    return options;
}

}  // namespace

DayTime nowInDays() {
    constexpr double kSecondsPerDay = 86400;
    const double seconds = common::nowUnix();
    const double day = std::floor(seconds / kSecondsPerDay);
    return DayTime{static_cast<std::int64_t>(day), seconds - day * kSecondsPerDay};
}

TelemetryStore::TelemetryStore() : queue_(Queue::serial("com.tamsor.platform.telemetry.store")) {}

TelemetryStore::~TelemetryStore() {
    queue_.sync([&] { db_.reset(); });
}

common::Result<std::shared_ptr<TelemetryStore>> TelemetryStore::current() {
    static std::mutex mutex;
    static std::filesystem::path openPath;
    static std::shared_ptr<TelemetryStore> opened;
    // Shared by the processes of every user of the root, daemons that run as mobile among them.
    const std::filesystem::path path = common::fs::sharedPlatformStateDir() / "telemetry" / "telemetry.sqlite";
    std::lock_guard lock(mutex);
    if (!opened || openPath != path) {
        opened = TRY(open(path));
        openPath = path;
    }
    return opened;
}

common::Result<std::shared_ptr<TelemetryStore>> TelemetryStore::open(const std::filesystem::path& path) {
    const auto folder = path.parent_path();
    TRY(common::fs::makeDirectories(folder.parent_path()));
    TRY(common::fs::makeWhenReady(folder, true, 0777));

    const auto devicePath = common::fs::devicePathOf(path);
    if (!devicePath) return common::fail(common::PlatformError::Invalid, path.string() + " is outside the device root");
    std::shared_ptr<TelemetryStore> store(new TelemetryStore());
    common::Result<void> opened;
    store->queue_.sync([&] {
        store->db_ = std::make_unique<sqlite::Database>(*devicePath, storeOptions(store->queue_));
        opened = store->db_->open();
    });
    if (!opened) return common::Unexpected(opened.error().context("opening the telemetry store"));
    return store;
}

common::Result<void> TelemetryStore::onQueue(const std::function<common::Result<void>()>& work) {
    if (queue_.isCurrent()) return work();
    return queue_.syncValue(work);
}

common::Result<void> TelemetryStore::execute(std::string_view sql, const std::vector<Binding>& bindings,
                                             const std::function<void(Row)>& row) {
    return onQueue([&] { return run(sql, bindings, row); });
}

common::Result<void> TelemetryStore::run(std::string_view sql, const std::vector<Binding>& bindings,
                                         const std::function<void(Row)>& row) {
    auto statement = TRY(db_->cached(sql));
    int index = 0;
    for (const Binding& binding : bindings) {
        ++index;
        TRY(std::visit([&](const auto& value) { return statement.bind(index, value); }, binding.value));
    }
    while (TRY(statement.step())) {
        if (!row) continue;
        Row values;
        for (int column = 0; column < statement.columnCount(); ++column) values.push_back(statement.value(column));
        row(std::move(values));
    }
    return {};
}

common::Result<void> TelemetryStore::transaction(const std::function<common::Result<void>()>& body) {
    // The write lock is taken up front (waiting while another process holds it), so the body
    // never fails half-way on a lock it cannot upgrade.
    return onQueue([&] { return db_->transaction(body); });
}

}  // namespace platform::telemetry::detail
