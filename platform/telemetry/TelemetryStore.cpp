#include "platform/telemetry/TelemetryStore.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "common/core/Fd.h"
#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"

namespace platform::telemetry::detail {

namespace {

// Long enough for any other writer's single-statement transaction.
constexpr int kBusyTimeoutMs = 10000;

constexpr std::string_view kSchema[] = {
    "CREATE TABLE IF NOT EXISTS scalars (key TEXT NOT NULL, day INTEGER NOT NULL, value INTEGER NOT NULL,"
    " PRIMARY KEY (key, day))",
    "CREATE TABLE IF NOT EXISTS distributions (id INTEGER PRIMARY KEY, key TEXT NOT NULL, day INTEGER NOT NULL,"
    " offset REAL NOT NULL, value REAL NOT NULL)",
    "CREATE INDEX IF NOT EXISTS distributions_by_key ON distributions (key, day)",
    "CREATE TABLE IF NOT EXISTS analytics_events (id INTEGER PRIMARY KEY, name TEXT NOT NULL, payload BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS power_log_events (id INTEGER PRIMARY KEY, client INTEGER NOT NULL, name TEXT NOT NULL,"
    " payload BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS wireless_metrics (id INTEGER PRIMARY KEY, metric INTEGER NOT NULL, payload BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS trace_points (id INTEGER PRIMARY KEY, pid INTEGER NOT NULL, code INTEGER NOT NULL,"
    " arg1 INTEGER NOT NULL, arg2 INTEGER NOT NULL, arg3 INTEGER NOT NULL, arg4 INTEGER NOT NULL)",
};

common::Error storeError(sqlite3* db, std::string_view what) {
    return common::Error("com.tamsor.platform.telemetry.ErrorDomain", sqlite3_extended_errcode(db),
                         std::string(what) + ": " + sqlite3_errmsg(db));
}

common::Value columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: return common::Value::int64(sqlite3_column_int64(statement, column));
        case SQLITE_FLOAT: return common::Value(sqlite3_column_double(statement, column));
        case SQLITE_TEXT:
            return common::Value(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
            return common::Value(common::Bytes(bytes, bytes + sqlite3_column_bytes(statement, column)));
        }
        default: return common::Value();
    }
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

DayTime nowInDays() {
    constexpr double kSecondsPerDay = 86400;
    const double seconds = common::nowUnix();
    const double day = std::floor(seconds / kSecondsPerDay);
    return DayTime{static_cast<std::int64_t>(day), seconds - day * kSecondsPerDay};
}

TelemetryStore::~TelemetryStore() { sqlite3_close_v2(db_); }

common::Result<std::shared_ptr<TelemetryStore>> TelemetryStore::current() {
    static std::mutex mutex;
    static std::filesystem::path openPath;
    static std::shared_ptr<TelemetryStore> opened;
    const std::filesystem::path path = common::fs::platformStateDir() / "telemetry" / "telemetry.sqlite";
    std::lock_guard lock(mutex);
    if (!opened || openPath != path) {
        opened = TRY(open(path));
        openPath = path;
    }
    return opened;
}

common::Result<std::shared_ptr<TelemetryStore>> TelemetryStore::open(const std::filesystem::path& path) {
    // Every process reports, whatever user it runs as, so the store's folder and files are open
    // to all users; telemetry holds nothing secret.
    const auto folder = path.parent_path();
    TRY(common::fs::makeDirectories(folder.parent_path()));
    if (::mkdir(folder.c_str(), 0777) == 0) ::chmod(folder.c_str(), 0777);  // past the umask
    else if (errno != EEXIST) return common::fail(common::Error::posix(errno, "mkdir " + folder.string()));

    // Openers take turns: making the file, switching it to WAL and making the tables race
    // each other otherwise (a mode switch does not wait for a busy database).
    const auto lockPath = folder / "telemetry.lock";
    common::UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!lock.valid()) return common::fail(common::Error::posix(errno, "open " + lockPath.string()));
    ::fchmod(lock.get(), 0666);  // fails harmlessly for a process that did not make it
    if (::flock(lock.get(), LOCK_EX) != 0) return common::fail(common::Error::posix(errno, "lock " + lockPath.string()));
    // Made open to all before SQLite sees it, so its journal files copy that mode. Closed before
    // SQLite opens it: closing any descriptor of the file would drop SQLite's locks on it, and
    // another process would then take itself for the last user and delete the shared WAL.
    if (common::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        file.valid()) {
        ::fchmod(file.get(), 0666);
    } else if (errno != EEXIST) {
        return common::fail(common::Error::posix(errno, "create " + path.string()));
    }

    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::shared_ptr<TelemetryStore> store(new TelemetryStore(db));
    if (opened != SQLITE_OK) return common::Unexpected(storeError(db, "opening the telemetry store"));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // WAL lets readers and writers of other processes proceed together; NORMAL syncing keeps
    // every committed record across a process exit.
    TRY(store->execute("PRAGMA journal_mode=WAL"));
    TRY(store->execute("PRAGMA synchronous=NORMAL"));
    TRY(store->transaction([&]() -> common::Result<void> {
        for (std::string_view statement : kSchema) TRY(store->execute(statement));
        return {};
    }));
    return store;
}

common::Result<void> TelemetryStore::execute(std::string_view sql, const std::vector<Binding>& bindings,
                                             const std::function<void(Row)>& row) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        return common::Unexpected(storeError(db_, "preparing a telemetry statement"));
    }
    std::unique_ptr<sqlite3_stmt, StatementDeleter> statement(raw);
    int index = 1;
    for (const Binding& binding : bindings) {
        int bound = std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string_view>)
                    return sqlite3_bind_text(raw, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
                else if constexpr (std::is_same_v<T, std::int64_t>)
                    return sqlite3_bind_int64(raw, index, value);
                else if constexpr (std::is_same_v<T, double>)
                    return sqlite3_bind_double(raw, index, value);
                else
                    return sqlite3_bind_blob(raw, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
            },
            binding.value);
        if (bound != SQLITE_OK) return common::Unexpected(storeError(db_, "binding a telemetry value"));
        ++index;
    }
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE) return {};
        if (step != SQLITE_ROW) return common::Unexpected(storeError(db_, "running a telemetry statement"));
        if (!row) continue;
        Row values;
        for (int column = 0; column < sqlite3_column_count(raw); ++column) values.push_back(columnValue(raw, column));
        row(std::move(values));
    }
}

common::Result<void> TelemetryStore::transaction(const std::function<common::Result<void>()>& body) {
    std::lock_guard lock(mutex_);
    // IMMEDIATE takes the write lock up front (waiting while another process holds it), so the
    // body never fails half-way on a lock it cannot upgrade.
    TRY(execute("BEGIN IMMEDIATE"));
    auto result = body();
    if (!result) {
        (void)execute("ROLLBACK");
        return result;
    }
    if (auto committed = execute("COMMIT"); !committed) {
        (void)execute("ROLLBACK");
        return committed;
    }
    return {};
}

}  // namespace platform::telemetry::detail
