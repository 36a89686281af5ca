/*
 * Keeps archived objects in one SQLite table, each row holding a key, an expiry and a binary
 * property list. The constructor opens the file, or creates it with its tables, and throws if a
 * second attempt also fails, so a finished object starts with an open database. After that, errors
 * are logged and not passed on: writes return quietly and reads give null. Both ways of reading go
 * through objectFromData, which accepts just the one class given at construction as the outermost
 * object.
 */
#include "daemons/tiklophotosd/messagecenter/YMSPersistentDictionary.h"

#include "common/archive/KeyedArchive.h"
#include "common/core/Exception.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/utilities/YPTOTransaction.h"
#include "platform/sqlite/SqliteError.h"

namespace tiklophotosd {

namespace {

constexpr std::string_view kCreateKvs = "CREATE TABLE kvs (k0 text, d0 real, v0 blob)";
// The unique index is what makes the insert below replace a row: without it, storing a key twice
// would leave two rows.
constexpr std::string_view kCreateKeyIndex = "CREATE UNIQUE INDEX k0 on kvs (k0)";
// Serves the walk in expiry order, which sorts on d0.
constexpr std::string_view kCreateDateIndex = "CREATE INDEX d0 on kvs (d0)";
constexpr std::string_view kInsert = "INSERT OR REPLACE INTO kvs (k0, d0, v0) VALUES (?, ?, ?)";
constexpr std::string_view kFetch = "SELECT v0 FROM kvs WHERE k0 = ?";
constexpr std::string_view kRemove = "DELETE FROM kvs WHERE k0 = ?";
constexpr std::string_view kRemoveAll = "DELETE FROM kvs";
constexpr std::string_view kByDate = "SELECT k0, d0, v0 FROM kvs ORDER BY d0 ASC";

void logSqlError(const common::Error& error) {
    kSyncLog.error("SQL error: (%d) %{public}s", platform::sqlite::primaryResultCode(error), error.localizedDescription());
}

// SQLite's name of a primary result code, as the fatal stop names its routine.
std::string routineFor(const common::Error& error) {
    // The index is the result code, hence the null at 0: code 11 gives "_SQLITE_CORRUPT:" and code
    // 26 "_SQLITE_NOTADB:". The range check before the lookup must match the table's length.
    static const char* const kNames[] = {nullptr, "ERROR", "INTERNAL", "PERM", "ABORT", "BUSY", "LOCKED", "NOMEM", "READONLY", "INTERRUPT",
                                         "IOERR", "CORRUPT", "NOTFOUND", "FULL", "CANTOPEN", "PROTOCOL", "EMPTY", "SCHEMA", "TOOBIG",
                                         "CONSTRAINT", "MISMATCH", "MISUSE", "NOLFS", "AUTH", "FORMAT", "RANGE", "NOTADB", "NOTICE", "WARNING"};
    const int code = platform::sqlite::primaryResultCode(error);
    if (code >= 1 && code <= 28) return std::string("_SQLITE_") + kNames[code] + ":";
    if (code == 100) return "_SQLITE_ROW:";
    if (code == 101) return "_SQLITE_DONE:";
    return "_GENERIC_ERROR:";
}

}  // namespace

YMSPersistentDictionary::YMSPersistentDictionary(std::string devicePath, std::string objectClass)
    : devicePath_(std::move(devicePath)), objectClass_(std::move(objectClass)) {
    openDatabase(false);
}

void YMSPersistentDictionary::openDatabase(bool secondTry) {
    const auto host = common::fs::hostPath(devicePath_);
    std::error_code ec;
    // Must be read before the open, which may create the file; it decides whether the tables are
    // made.
    const bool existed = std::filesystem::exists(host, ec);
    if (!existed) {
        if (auto made = common::fs::makeDirectories(host.parent_path()); !made) {
            // A folder that cannot be made stops the process at once, without a second try.
            kSyncLog.error("Could not create directory %{public}s: %@", host.parent_path().string(), made.error());
            raiseException(made.error());
        }
    }
    platform::sqlite::DatabaseOptions options;
    options.mode = 0600;
    // A locked database is waited for up to a minute before a call fails.
    options.busyTimeout = std::chrono::milliseconds(60000);
    db_ = std::make_unique<platform::sqlite::Database>(devicePath_, std::move(options));
    auto opened = [&]() -> common::Result<void> {
        TRY(db_->open());
        if (!existed)
            for (std::string_view statement : {kCreateKvs, kCreateKeyIndex, kCreateDateIndex}) TRY(db_->execute(statement));
        // Every statement is prepared now, so a file SQLite cannot read fails here.
        for (std::string_view statement : {kInsert, kFetch, kRemove, kRemoveAll, kByDate})
            if (auto prepared = db_->cached(statement); !prepared) {
                // Corruption, or code 26 for a file that is no database, fails the open and so
                // leads to deletion. Other prepare errors are only logged, and the open still
                // succeeds.
                if (platform::sqlite::isCorruption(prepared.error()) || platform::sqlite::primaryResultCode(prepared.error()) == 26)
                    return common::fail(prepared.error());
                logSqlError(prepared.error());
            }
        return {};
    }();
    if (opened) return;
    kSyncLog.error("Could not open database (%{public}s): %@", devicePath_, opened.error());
    // Let go of the database before its file is deleted or opened again.
    db_.reset();
    if (secondTry) {
        kSyncLog.error("Database %{public}s open has failed after second try", devicePath_);
        raiseException(opened.error());
    }
    const int code = platform::sqlite::primaryResultCode(opened.error());
    // Only an unreadable file is deleted. After another error, such as code 14 (cannot open), the
    // second try meets the same file with its rows intact.
    if (code == 11 || code == 26) {
        kSyncLog.log("Database is corrupted, attempting to delete..");
        // remove also returns false when there was no file, so ec tells a real failure from that.
        if (!std::filesystem::remove(host, ec) && ec)
            kSyncLog.error("Could not delete database (%{public}s): %{public}s", devicePath_, ec.message());
        // The side files belong to the deleted database; a leftover log must not be met by the new
        // one.
        for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(host.string() + suffix, ec);
    }
    // The second call looks for the file again, so after a deletion it finds none and creates the
    // tables. Passing true limits the recursion to this one retry.
    openDatabase(true);
}

void YMSPersistentDictionary::raiseException(const common::Error& error) {
    // Has to come before the throw, which ends this function.
    YPTOTransaction::deleteKeepAliveFile();
    kSyncLog.fault("%{public}s %@", routineFor(error), error);
    throw common::PlatformException("NSInternalInconsistencyException", error.localizedDescription());
}

void YMSPersistentDictionary::setObject(const common::archive::Archivable& object, const std::string& key, common::Date expires) {
    // Archiving comes first, so an object that cannot be archived leaves an earlier row under the
    // same key as it was.
    auto data = [&]() -> common::Result<common::Bytes> {
        TRY_ASSIGN(common::Value archive, common::archive::archive(object));
        return common::plist::writeBinary(archive);
    }();
    if (!data) {
        kSyncLog.error("Failed to archive persistent dictionary object: %@", data.error());
        return;
    }
    if (!db_) return;
    if (auto stored = db_->execute(kInsert, key, expires.seconds, *data); !stored) logSqlError(stored.error());
}

common::archive::ObjectPtr YMSPersistentDictionary::objectFromData(const common::Bytes& data) {
    if (data.empty()) return nullptr;
    auto object = [&]() -> common::Result<common::archive::ObjectPtr> {
        TRY_ASSIGN(common::Value archive, common::plist::read(data));
        // The list covers what may be nested inside the object, such as the values of a user info
        // dictionary. Being on it is not enough for the outermost object, whose class is checked
        // below.
        return common::archive::unarchiveObject(archive, {objectClass_, "NSDictionary", "NSMutableDictionary", "NSArray", "NSMutableArray",
                                                          "NSSet", "NSMutableSet", "NSOrderedSet", "NSMutableOrderedSet", "NSData",
                                                          "NSMutableData", "NSString", "NSMutableString", "NSDate", "NSUUID", "NSNumber",
                                                          "NSNull"});
    }();
    if (!object || !*object || (*object)->archiveClassName() != objectClass_) {
        // Without an error from the unarchiver, a null object and one of another class are both
        // logged as "wrong class".
        kSyncLog.error("Failed to unarchive persistent dictionary object: %@", object ? common::Error(common::PlatformError::Malformed, "wrong class") : object.error());
        return nullptr;
    }
    return *object;
}

common::archive::ObjectPtr YMSPersistentDictionary::objectForKey(const std::string& key) {
    if (!db_) return nullptr;
    auto data = [&]() -> common::Result<std::optional<common::Bytes>> {
        auto statement = TRY(db_->cached(kFetch));
        TRY(statement.bind(1, key));
        // No row and a null blob both give an empty optional, which returns null without a log
        // line; only SQL errors are logged here. A row that cannot be unarchived also gives null
        // but stays in the table, unlike in the walk below.
        if (!TRY(statement.step())) return std::nullopt;
        if (statement.isNull(0)) return std::nullopt;
        return TRY(statement.blob(0));
    }();
    if (!data) {
        logSqlError(data.error());
        return nullptr;
    }
    return *data ? objectFromData(**data) : nullptr;
}

void YMSPersistentDictionary::removeObjectForKey(const std::string& key) {
    if (!db_) return;
    if (auto removed = db_->execute(kRemove, key); !removed) logSqlError(removed.error());
}

void YMSPersistentDictionary::removeAllObjects() {
    if (!db_) return;
    if (auto removed = db_->execute(kRemoveAll); !removed) logSqlError(removed.error());
}

void YMSPersistentDictionary::enumerateObjectsSortedByExpirationDate(const Visitor& visitor) {
    if (!db_) return;
    // Bad keys are gathered and deleted after the walk, so this function does not change the table
    // while the select is still stepping through it.
    std::vector<std::string> unreadable;
    auto walked = [&]() -> common::Result<void> {
        auto statement = TRY(db_->cached(kByDate));
        while (TRY(statement.step())) {
            std::string key = TRY(statement.optionalText(0)).value_or("");
            const double expires = TRY(statement.optionalReal(1)).value_or(0);
            auto object = objectFromData(TRY(statement.optionalBlob(2)).value_or(common::Bytes{}));
            if (!object) {
                unreadable.push_back(std::move(key));
                continue;
            }
            bool stop = false;
            visitor(key, object, common::Date{expires}, stop);
            // Rising expiry lets a visitor looking for expired rows stop early: at time 100 with
            // rows at 50, 90 and 120, it can set stop on the third and miss nothing.
            if (stop) break;
        }
        return {};
    }();
    if (!walked) kSyncLog.error("SQL Error %d: %{public}s", platform::sqlite::primaryResultCode(walked.error()), walked.error().localizedDescription());
    // Runs after an early stop or an SQL error too, for the rows found unreadable up to then.
    for (const std::string& key : unreadable) removeObjectForKey(key);
}

}  // namespace tiklophotosd
