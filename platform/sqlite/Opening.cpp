#include "platform/sqlite/Opening.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "platform/sqlite/Connection.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/ProtectionVfs.h"
#include "platform/sqlite/SqliteError.h"

namespace platform::sqlite::detail {

namespace {

namespace stdfs = std::filesystem;
using common::Result;

const common::Log kLog{"com.tamsor.platform.sqlite", "database"};

constexpr const char* kSidecarSuffixes[] = {"-wal", "-shm", "-journal"};

Result<void> giveProtection(const stdfs::path& host, common::fs::ProtectionClass protection) {
    auto current = TRY(common::fs::protectionClass(host));
    if (current == protection) return {};
    return common::fs::setProtectionClass(host, protection);
}

// Makes a missing file with exactly `mode` and its class before SQLite sees it (SQLite gives its
// journal files the database's mode). An existing file is adjusted by path: closing any
// descriptor of a file drops every SQLite lock this process holds on it.
Result<void> prepareFile(const stdfs::path& host, const DatabaseOptions& options) {
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) {
        if (errno != ENOENT) return common::fail(common::Error::posix(errno, "inspecting " + host.string()));
        // Made whole before it appears: met narrower, another user's SQLite would open it read-only for good.
        TRY(common::fs::makeWhenReady(host, false, options.mode, options.protection));
        if (::lstat(host.c_str(), &st) != 0)
            return common::fail(common::Error::posix(errno, "inspecting " + host.string()));
    }
    if (S_ISLNK(st.st_mode)) return common::fail(common::Error::posix(ELOOP, host.string() + " is a symbolic link"));
    if (!S_ISREG(st.st_mode)) return common::fail(common::Error::posix(EINVAL, host.string() + " is not a file"));
    const mode_t current = st.st_mode & 07777;
    if (current != options.mode && ::chmod(host.c_str(), options.mode) != 0 && (current & ~options.mode) != 0) {
        // Only a file left wider than asked is a failure; another user's file that is already
        // narrower stays as it is.
        return common::fail(common::Error::posix(errno, "narrowing the mode of " + host.string()));
    }
    if (options.protection) TRY(giveProtection(host, *options.protection));
    return {};
}

// A file from elsewhere: a regular file no larger than the cap, opened read-only with none of
// its own code enabled.
Result<std::shared_ptr<Connection>> openUntrustedFile(const stdfs::path& host, const DatabaseOptions& options) {
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return common::fail(common::Error::posix(errno, "inspecting " + host.string()));
    if (!S_ISREG(st.st_mode)) return common::fail(common::Error::posix(EINVAL, host.string() + " is not a file"));
    if (options.untrustedMaxBytes && static_cast<std::uint64_t>(st.st_size) > *options.untrustedMaxBytes)
        return common::fail(common::Error::posix(EFBIG, host.string() + " is larger than allowed"));
    protectionVfsName();  // its system-call table is in place before any connection of the process
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    auto connection = std::make_shared<Connection>(db);
    if (rc != SQLITE_OK) return sqliteFailure(db, rc, "opening " + host.string());
    sqlite3_extended_result_codes(db, 1);
    for (int option : {SQLITE_DBCONFIG_TRUSTED_SCHEMA, SQLITE_DBCONFIG_ENABLE_TRIGGER, SQLITE_DBCONFIG_ENABLE_VIEW}) {
        if (const int off = sqlite3_db_config(db, option, 0, nullptr); off != SQLITE_OK)
            return sqliteFailure(db, off, "configuring " + host.string());
    }
    if (const int on = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr); on != SQLITE_OK)
        return sqliteFailure(db, on, "configuring " + host.string());
    sqlite3_busy_timeout(db, static_cast<int>(options.busyTimeout.count()));
    return connection;
}

Result<std::shared_ptr<Connection>> openFile(const stdfs::path& host, const DatabaseOptions& options) {
    TRY(prepareFile(host, options));
    sqlite3* db = nullptr;
    // One queue uses a connection at a time, so SQLite's own per-connection mutex is not needed.
    const int rc = sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                                   protectionVfsName());
    auto connection = std::make_shared<Connection>(db);
    if (rc != SQLITE_OK) return sqliteFailure(db, rc, "opening " + host.string());
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(options.busyTimeout.count()));
    return connection;
}

enum class Health { Sound, Damaged, NoDatabase };

// What `pragma` (a quick or full integrity check) says of the file; an error only for failures
// that say nothing about the file's health (busy, out of memory).
Result<Health> examine(sqlite3* db, const char* pragma) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> check(raw, sqlite3_finalize);
    if (rc == SQLITE_OK) rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
        return text && std::string_view(text) == "ok" ? Health::Sound : Health::Damaged;
    }
    const int primary = rc & 0xff;
    if (primary == SQLITE_NOTADB) return Health::NoDatabase;
    if (primary == SQLITE_CORRUPT) return Health::Damaged;
    return sqliteFailure(db, rc, "checking the database");
}

Result<bool> isHealthy(sqlite3* db) {
    if (TRY(examine(db, "PRAGMA quick_check")) == Health::Sound) return true;
    // A damaged index is rebuilt from its table.
    sqlite3_exec(db, "REINDEX", nullptr, nullptr, nullptr);
    return TRY(examine(db, "PRAGMA quick_check")) == Health::Sound;
}

// Reindexes, then rebuilds, a file that fails the full check, checking again after each; one
// that still fails is kept as it is. NoDatabase only for a file nothing can read.
Result<Health> repair(sqlite3* db, const std::string& devicePath) {
    constexpr const char* kCheck = "PRAGMA integrity_check";
    Health health = TRY(examine(db, kCheck));
    if (health != Health::Damaged) return health;
    kLog.error("%{public}s fails its integrity check; reindexing it", devicePath);
    for (const char* mend : {"REINDEX", "VACUUM"}) {
        if (const int rc = sqlite3_exec(db, mend, nullptr, nullptr, nullptr); rc != SQLITE_OK && rc != SQLITE_DONE)
            kLog.error("%{public}s: %{public}s failed: %{public}@", devicePath, std::string(mend), sqliteError(db, rc, mend));
        health = TRY(examine(db, kCheck));
        if (health != Health::Damaged) return health;
    }
    kLog.fault("%{public}s still fails its integrity check after reindexing and vacuuming; used as it is", devicePath);
    return health;
}

Result<void> moveAside(const stdfs::path& host, const std::string& devicePath) {
    const stdfs::path aside = host.string() + ".corrupt";
    if (::rename(host.c_str(), aside.c_str()) != 0)
        return common::fail(common::Error::posix(errno, "moving " + host.string() + " aside"));
    for (const char* suffix : kSidecarSuffixes) ::unlink((host.string() + suffix).c_str());
    kLog.fault("%{public}s fails its integrity check; moved aside as %{public}s and started afresh", devicePath,
               aside.filename().string());
    return {};
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

Result<std::string> readText(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = TRY(prepareOne(db, sql, 0));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    const int rc = sqlite3_step(raw);
    if (rc != SQLITE_ROW) return sqliteFailure(db, rc, std::string("running ") + sql);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    return std::string(text ? text : "");
}

// The journal mode persists in the file. Switching waits for other connections' transactions to
// end; SQLite answers busy at once instead of waiting, so the switch is retried up to the busy
// time-out.
Result<void> setJournalMode(sqlite3* db, Journal journal, std::chrono::milliseconds busyTimeout) {
    const std::string current = lowercase(TRY(readText(db, "PRAGMA journal_mode")));
    const bool wantWal = journal == Journal::WriteAhead;
    if ((current == "wal") == wantWal) return {};
    const char* sql = wantWal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE";
    constexpr int kPauseMs = 10;
    for (std::int64_t waited = 0;; waited += kPauseMs) {
        auto result = readText(db, sql);
        if (result) return {};
        if (primaryResultCode(result.error()) != SQLITE_BUSY || waited >= busyTimeout.count())
            return common::Unexpected(result.error());
        sqlite3_sleep(kPauseMs);
    }
}

Result<void> configure(sqlite3* db, const DatabaseOptions& options) {
    TRY(execScript(db, "PRAGMA auto_vacuum = " + std::to_string(static_cast<int>(options.autoVacuum)),
                   "setting auto-vacuum"));
    TRY(setJournalMode(db, options.journal, options.busyTimeout));
    TRY(execScript(db, "PRAGMA synchronous = " + std::to_string(static_cast<int>(options.synchronous)),
                   "setting the synchronous level"));
    TRY(execScript(db, options.foreignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF",
                   "setting foreign keys"));
    return {};
}

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) || c == ';'; });
}

}  // namespace

Result<sqlite3_stmt*> prepareOne(sqlite3* db, std::string_view sql, unsigned flags) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &statement, &tail);
    if (rc != SQLITE_OK) return sqliteFailure(db, rc, "preparing a statement");
    if (!statement) return common::fail(common::PlatformError::Invalid, "the text holds no statement");
    if (!isBlank(std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail)))) {
        sqlite3_finalize(statement);
        return common::fail(common::PlatformError::Invalid, "the text holds more than one statement");
    }
    return statement;
}

Result<void> execScript(sqlite3* db, const std::string& sql, std::string_view what) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return sqliteFailure(db, rc, what);
    return {};
}

Result<int> readUserVersion(sqlite3* db) {
    const std::string text = TRY(readText(db, "PRAGMA user_version"));
    return std::stoi(text);
}

common::Unexpected newerSchemaFailure(const std::string& devicePath, int fileVersion, int knownVersion) {
    return helperFailure(SqliteCode::NewerSchema, devicePath + " has schema version " + std::to_string(fileVersion) +
                                                      ", newer than the " + std::to_string(knownVersion) +
                                                      " this code knows; it is left as it is");
}

Result<std::shared_ptr<Connection>> openInMemory(const DatabaseOptions& options) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto connection = std::make_shared<Connection>(db);
    if (rc != SQLITE_OK) return sqliteFailure(db, rc, "opening an in-memory database");
    sqlite3_extended_result_codes(db, 1);
    if (auto configured = configure(db, options); !configured) return common::Unexpected(configured.error());
    return connection;
}

Result<std::shared_ptr<Connection>> openConnection(const stdfs::path& host, const std::string& devicePath,
                                                   const DatabaseOptions& options) {
    if (devicePath == kInMemoryPath) return openInMemory(options);
    if (options.untrusted) return openUntrustedFile(host, options);
    auto connection = TRY(openFile(host, options));
    const bool moveAsideNow =
        (options.integrity == Integrity::CheckAndMoveAside && !TRY(isHealthy(connection->handle()))) ||
        (options.integrity == Integrity::CheckAndRepair && TRY(repair(connection->handle(), devicePath)) == Health::NoDatabase);
    if (moveAsideNow) {
        connection.reset();
        TRY(moveAside(host, devicePath));
        connection = TRY(openFile(host, options));
    }
    // Read before anything writes: a newer file must stay exactly as it is.
    auto version = readUserVersion(connection->handle());
    if (!version) return common::Unexpected(version.error().context("reading the schema version of " + devicePath));
    if (options.schema.version != 0 && *version > options.schema.version)
        return newerSchemaFailure(devicePath, *version, options.schema.version);
    if (auto configured = configure(connection->handle(), options); !configured)
        return common::Unexpected(configured.error().context("configuring " + devicePath));
    return connection;
}

}  // namespace platform::sqlite::detail
