#pragma once
// The daemon's small SQLite toolkit: `NDTSQFile` owns one database file whose name comes from a
// path template ("%t" becomes a time stamp, so a file made again after a failure gets a fresh
// name) and runs every statement on its own serial queue; `NDTSQSchema` is a set of tables kept
// in such a file, made and upgraded by it; `NDTSQStatement` is one prepared statement with a
// bind cursor and a fetch cursor. Failures are errors of the domain "NDTSQException" whose
// details name the failure ("name", "reason") and, for the connection's, "SQLErrString",
// "SQLErrMessage" and "SQLErrCode".
//
// A statement whose outcome says the file is gone or damaged (read-only, I/O error, corrupt,
// not a database) makes the file again, under a new name when the template holds "%t", with
// every attached schema's tables, and runs once more there. Any other failure is the caller's.
//
// Callers may use a file from any thread; a run block runs on the file's queue and must not
// call executeSql/parseSql of the same file, but may call begin, commit, rollback and the
// statement operations.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/EvictingCache.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/sqlite/Statement.h"

namespace platform::sqlite {
class Database;
}

namespace contactferryd::toolkit {

inline constexpr std::string_view kSQExceptionDomain = "NDTSQException";
// SQLite's result codes as run blocks return them.
inline constexpr int kSQLiteOK = 0;
inline constexpr int kSQLiteRow = 100;
inline constexpr int kSQLiteDone = 101;

class NDTSQFile;
class NDTSQKeyValueStore;

class NDTSQStatement {
public:
    explicit NDTSQStatement(platform::sqlite::Statement statement);

    // Each binds the parameter after the last one bound; "SQLBindError" past the last.
    common::Result<void> bindInteger(std::int32_t value);
    common::Result<void> bindUint64(std::uint64_t value);
    common::Result<void> bindString(std::optional<std::string_view> value);  // none: NULL
    common::Result<void> bindDouble(double value);
    common::Result<void> bindBlob(std::optional<std::span<const std::uint8_t>> value);  // none: NULL
    // One step: kSQLiteRow, kSQLiteDone or SQLite's error code. Fetching starts again at column 0.
    int step();
    // Each reads the column after the last one read; "SQLFetchError" past the last.
    common::Result<std::int32_t> fetchInteger();
    common::Result<std::uint64_t> fetchUint64();
    common::Result<std::optional<std::string>> fetchString();  // none for NULL
    common::Result<double> fetchDouble();
    common::Result<std::optional<common::Bytes>> fetchBlob();  // none for NULL
    void resetBindCursor() { bindPosition_ = 0; }
    void resetFetchCursor() { fetchPosition_ = 0; }
    int bindCount() const { return bindCount_; }
    int columnCount() const { return columnCount_; }

    // After a run: back before the first step, bindings cleared.
    void resetAndClear();

private:
    common::Result<void> nextBind();
    common::Result<int> nextColumn();

    platform::sqlite::Statement statement_;
    int bindPosition_ = 0;
    int fetchPosition_ = 0;
    int columnCount_ = 0;
    int bindCount_ = 0;
};

// A set of tables in a file. The file holds its schemas weakly: the owner of a schema keeps it.
class NDTSQSchema {
public:
    virtual ~NDTSQSchema() = default;
    // Idempotent ("create table if not exists").
    virtual common::Result<void> createTables() = 0;
    virtual std::int32_t currentVersion() const { return 1; }
    virtual common::Result<void> migrateFrom(std::int32_t /*storedVersion*/) { return {}; }
    // The key of the schema's version in the file's versions table.
    virtual std::string instanceName() const = 0;

    // The file it is attached to (none before addSchema).
    NDTSQFile* db() const { return db_.get(); }

protected:
    // Forwarders to the file; a schema not yet attached fails.
    common::Result<void> executeSql(std::string_view sql);
    common::Result<void> parseSql(std::string_view sql, const std::function<int(NDTSQStatement&)>& run);

private:
    friend class NDTSQFile;
    std::shared_ptr<NDTSQFile> db_;
};

class NDTSQFileDelegate {
public:
    virtual ~NDTSQFileDelegate() = default;
    // A new path template for the file made again, or none to keep the current one.
    virtual std::optional<std::string> newFileName(NDTSQFile& file) = 0;
};

class NDTSQFile : public std::enable_shared_from_this<NDTSQFile> {
public:
    // Makes the database at once; a device path template, or ":memory:".
    static common::Result<std::shared_ptr<NDTSQFile>> open(std::string pathTemplate,
                                                           std::weak_ptr<NDTSQFileDelegate> delegate = {});
    ~NDTSQFile();
    NDTSQFile(const NDTSQFile&) = delete;
    NDTSQFile& operator=(const NDTSQFile&) = delete;

    // Attaches the schema (kept weakly) and brings its tables to its current version.
    common::Result<void> addSchema(const std::shared_ptr<NDTSQSchema>& schema);
    common::Result<void> executeSql(std::string_view sql);
    // Hands `run` the prepared, reset statement (from the file's cache of 50); `run` answers an
    // SQLite code, of which 0, kSQLiteRow and kSQLiteDone are success.
    common::Result<void> parseSql(std::string_view sql, const std::function<int(NDTSQStatement&)>& run);
    common::Result<void> parseMultipleSql(const std::vector<std::string>& sql,
                                          const std::function<int(std::vector<NDTSQStatement*>&)>& run);
    // Only on the file's queue, inside a run block.
    common::Result<void> begin();
    common::Result<void> commit();
    common::Result<void> rollback();
    // Of the file's connection; from any thread.
    std::int64_t lastInsertedRowId() const;

    const std::string& path() const { return path_; }
    const std::string& pathTemplate() const { return pathTemplate_; }

    // The template with every "%t" as "YYYYMMDD-hhmmss" of `unixSeconds` in the device's zone.
    static std::string pathFromTemplate(std::string_view pathTemplate, double unixSeconds);

private:
    NDTSQFile(std::string pathTemplate, std::weak_ptr<NDTSQFileDelegate> delegate);
    common::Result<void> bootstrap();
    common::Result<void> openDatabase();
    common::Result<void> transactionWord(std::string_view word);
    common::Result<void> run(const std::vector<std::string>& sql, const std::function<int(std::vector<NDTSQStatement*>&)>& block,
                             std::string_view name, std::string_view reason);
    common::Error failure(std::string_view name, std::string_view reason, int code) const;
    common::Result<std::int32_t> storedVersion(const std::string& instance);

    platform::Queue queue_ = platform::Queue::serial("NDTSQFile");
    std::atomic<std::int32_t> bootstrapDepth_{0};
    // Only on queue_.
    std::unique_ptr<common::EvictingCache<std::string, std::shared_ptr<NDTSQStatement>>> statements_;
    std::unique_ptr<platform::sqlite::Database> database_;
    std::shared_ptr<NDTSQKeyValueStore> versions_;
    std::vector<std::weak_ptr<NDTSQSchema>> members_;
    std::string lastMessage_;  // the connection's last error message
    std::string path_;
    std::string pathTemplate_;
    std::weak_ptr<NDTSQFileDelegate> delegate_;
};

}  // namespace contactferryd::toolkit
