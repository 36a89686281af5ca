#include "daemons/contactferryd/toolkit/SQLogging.h"

#include <unistd.h>

#include <filesystem>

#include "common/core/Time.h"
#include "common/log/Format.h"
#include "common/log/Logging.h"
#include "platform/ipc/Transaction.h"

namespace contactferryd::toolkit {

namespace {

constexpr std::string_view kInsert = "INSERT INTO log_messages VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )";
constexpr std::string_view kTrim = "DELETE FROM log_messages WHERE rowid < ?";
constexpr int kPermission = 3;  // SQLITE_PERM: a value that would not bind

constexpr std::string_view kTables[] = {
    "PRAGMA user_version=1;",
    "CREATE TABLE IF NOT EXISTS log_messages (walltime REAL, machtime REAL, pid INT, tid INT, subsystem INT, category INT, level INT, "
    "file INT, line INT, function INT, message TEXT)",
    "CREATE TABLE IF NOT EXISTS subsystems (subsystem TEXT UNIQUE)",
    "CREATE TABLE IF NOT EXISTS categories (category TEXT UNIQUE)",
    "CREATE TABLE IF NOT EXISTS filenames (filename TEXT UNIQUE)",
    "CREATE TABLE IF NOT EXISTS functions (function TEXT UNIQUE)",
    "CREATE VIEW IF NOT EXISTS log_messages_ex AS SELECT  L.rowid rowid,           datetime(walltime, 'unixepoch', 'localtime') localtime, "
    "          L.walltime unixepoch,           L.machtime machtime,           L.pid pid,           SB.subsystem subsystem,           "
    "CA.category category,           L.level level,           F.filename file,           L.line line,           PF.function function, "
    "          L.message message       FROM log_messages L               JOIN subsystems SB ON L.subsystem = SB.rowid               "
    "JOIN categories CA ON L.category = CA.rowid               JOIN filenames F ON L.file = F.rowid               "
    "JOIN functions PF ON L.function = PF.rowid;",
};

}  // namespace

NDTSQLogging::NDTSQLogging(std::optional<std::string> subsystem, std::optional<std::string> category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

common::Result<void> NDTSQLogging::createTables() {
    for (std::string_view sql : kTables) TRY(executeSql(sql));
    categoryIndex_ = category_ ? TRY(rowOf("categories", "category", *category_)) : ~std::uint64_t{0};
    subsystemIndex_ = subsystem_ ? TRY(rowOf("subsystems", "subsystem", *subsystem_)) : ~std::uint64_t{0};
    files_.clear();
    functions_.clear();
    return {};
}

common::Result<std::uint64_t> NDTSQLogging::rowOf(const std::string& table, const std::string& column, const std::string& name) {
    if (!db()) return common::Unexpected(common::Error(std::string(kSQExceptionDomain), 1, "the log store is attached to no file"));
    std::uint64_t row = 0;
    TRY(db()->parseMultipleSql({"INSERT OR IGNORE INTO " + table + " (" + column + ") VALUES (?)", "SELECT rowid FROM " + table + " WHERE " + column + " = ?"},
                               [&](std::vector<NDTSQStatement*>& statements) {
                                   for (NDTSQStatement* statement : statements)
                                       if (!statement->bindString(name)) return kPermission;
                                   const int inserted = statements[0]->step();
                                   if (inserted != kSQLiteDone) return inserted;
                                   const int selected = statements[1]->step();
                                   if (selected != kSQLiteRow) return selected;
                                   row = statements[1]->fetchUint64().value_or(0);
                                   return kSQLiteOK;
                               }));
    return row;
}

common::Result<void> NDTSQLogging::log(std::int32_t level, std::string_view file, std::int32_t line, std::string_view function, double machTime,
                                       std::string_view format, std::span<const common::log::Argument> arguments) {
    if (!db()) return common::Unexpected(common::Error(std::string(kSQExceptionDomain), 1, "the log store is attached to no file"));
    // Rendered as the log renders it: what the format marks private is kept as "<private>".
    const std::string message = common::log::formatMessage(format, arguments, {.privacy = common::log::Privacy::Redact});
    const std::string path(file);
    std::uint64_t fileRow = 0;
    if (auto* cached = files_.find(path)) fileRow = *cached;
    else fileRow = files_.insert(path, TRY(rowOf("filenames", "filename", std::filesystem::path(path).filename().string())));
    const std::string name(function);
    std::uint64_t functionRow = 0;
    if (auto* cached = functions_.find(name)) functionRow = *cached;
    else functionRow = functions_.insert(name, TRY(rowOf("functions", "function", name)));
    TRY(db()->parseSql(kInsert, [&](NDTSQStatement& s) {
        const bool bound = s.bindDouble(common::nowUnix()) && s.bindDouble(machTime) && s.bindInteger(getpid()) &&
                           s.bindUint64(common::log::currentThreadId()) && s.bindUint64(subsystemIndex_) && s.bindUint64(categoryIndex_) &&
                           s.bindInteger(level) && s.bindUint64(fileRow) && s.bindInteger(line) && s.bindUint64(functionRow) &&
                           s.bindString(message);
        return bound ? s.step() : kPermission;
    }));
    if (--rowCount_ <= 0) {
        rowCount_ = static_cast<std::int32_t>(trimEvery_);
        trimSoon();
    }
    return {};
}

void NDTSQLogging::trimSoon() {
    const std::int64_t threshold = db()->lastInsertedRowId() - static_cast<std::int64_t>(trimAmount_);
    auto transaction = std::make_shared<platform::ipc::NamedTransaction>("NDTSQLogging.trim");
    transaction->beginTransaction();
    // The store outlives no file it is attached to; a store gone meanwhile trims nothing.
    platform::Queue::global().async([weak = weak_from_this(), threshold, transaction] {
        if (auto self = weak.lock(); self && self->db())
            (void)self->db()->parseSql(kTrim, [threshold](NDTSQStatement& s) {
                if (!s.bindUint64(static_cast<std::uint64_t>(threshold))) return kPermission;
                s.step();
                return kSQLiteOK;
            });
        transaction->endTransaction();
    });
}

}  // namespace contactferryd::toolkit
