#include "daemons/tiklophoned/YPHVoicemailDb.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "daemons/tiklophoned/YPHLog.h"
#include "platform/ipc/Transaction.h"
#include "platform/sqlite/Database.h"

namespace tiklophoned {

namespace sqlite = platform::sqlite;
namespace tr = platform::telephonyremote;

namespace {

constexpr int kCurrentUserVersion = 2;
constexpr int kSqliteDone = 101;

constexpr std::string_view kCreateStatement =
    "create table if not exists vmmeta (vm_number INTEGER,ident INTEGER,remote_uid TEXT,date REAL,sender TEXT,callback TEXT,"
    "duration REAL,datapath TEXT,flags INTEGER,transcript_string TEXT,receiver_destination_id TEXT, primary key (date,ident));";
constexpr std::string_view kNeedsCreateStatement = "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='vmmeta';";
constexpr std::string_view kAddTranscriptStatement = "alter table vmmeta add column transcript_string text;";
constexpr std::string_view kAddReceiverStatement = "alter table vmmeta add column receiver_destination_id text;";

constexpr std::string_view kCountStatement = "select count (*) from vmmeta where flags & 12 == 0;";
constexpr std::string_view kNthStatement =
    "select vm_number,ident,remote_uid,date,sender,callback,duration,datapath,flags,transcript_string,receiver_destination_id from "
    "vmmeta where flags & 12 == 0  order by date desc, ident desc limit 1 offset ?;";
constexpr std::string_view kGetByIdStatement =
    "select vm_number,ident,remote_uid,date,sender,callback,duration,datapath,flags,transcript_string,receiver_destination_id from "
    "vmmeta where ident = ?;";
constexpr std::string_view kInsertStatement =
    "insert into vmmeta (vm_number,ident,remote_uid,date,sender,callback,duration,datapath,flags,transcript_string,"
    "receiver_destination_id) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr std::string_view kDeleteStatement = "delete from vmmeta where ident = ? ;";
constexpr std::string_view kDeleteByNumberStatement = "delete from vmmeta where vm_number = ? ;";
constexpr std::string_view kUpdateStatement = "update vmmeta set flags = ?, transcript_string = ? where ident = ? ;";
constexpr std::string_view kDeleteAllStatement = "delete from vmmeta;";
constexpr std::string_view kSelectAllDataPathStatement = "select  datapath from vmmeta;";

constexpr std::string_view kReadStatements[] = {kCountStatement, kNthStatement, kGetByIdStatement};
constexpr std::string_view kWriteStatements[] = {kInsertStatement,    kDeleteStatement,           kDeleteByNumberStatement,
                                                 kUpdateStatement,    kDeleteAllStatement,        kSelectAllDataPathStatement};

int resultCode(const common::Error& error) { return static_cast<int>(error.code()); }

// A change on the database queue, with a transaction held while it waits, so the process is not
// ended as idle with the change unwritten.
void queueHeldChange(common::OnceCallback<void()> change) {
    platform::ipc::beginTransaction();
    YPHVoicemailDb::voicemailDBQueue().async([change = std::move(change)]() mutable {
        std::move(change)();
        platform::ipc::endTransaction();
    });
}

// Column reads in SQLite's own conversions: a text column read as a number is parsed, NULL
// and empty read as 0 or "".
std::int64_t integerAt(const sqlite::Statement& statement, int column) {
    const common::Value value = statement.value(column);
    if (auto number = value.asInt64()) return *number;
    if (auto real = value.asDouble()) return static_cast<std::int64_t>(*real);
    if (const std::string* text = value.string()) return std::strtoll(text->c_str(), nullptr, 10);
    return 0;
}

double realAt(const sqlite::Statement& statement, int column) {
    const common::Value value = statement.value(column);
    if (auto real = value.asDouble()) return *real;
    if (const std::string* text = value.string()) return std::strtod(text->c_str(), nullptr);
    return 0;
}

std::string textAt(const sqlite::Statement& statement, int column) {
    const common::Value value = statement.value(column);
    if (const std::string* text = value.string()) return *text;
    if (value.isNumber()) return value.description();
    return std::string();
}

void fill(tr::TikloPhoneVoicemailMeta& record, const sqlite::Statement& row) {
    record.voicemailNumber = integerAt(row, 0);
    record.identifier = integerAt(row, 1);
    record.remoteUID = integerAt(row, 2);
    record.date = realAt(row, 3);
    record.sender = textAt(row, 4);
    record.callbackNumber = textAt(row, 5);
    record.duration = static_cast<std::int32_t>(integerAt(row, 6));
    record.dataPath = textAt(row, 7);
    record.flags = static_cast<std::int32_t>(integerAt(row, 8));
    if (std::string transcript = textAt(row, 9); !transcript.empty())
        record.voicemailTranscript = tr::TikloPhoneVoicemailTranscript{record.voicemailNumber, std::move(transcript)};
    record.receiverDestinationID = textAt(row, 10);
}

std::optional<std::string> nullWhenEmpty(const std::string& text) {
    // Texts bind as given; only a record without the value binds NULL.
    return text;
}

// Runs one statement to its end: its last step's result code (101 when done).
int runStatement(sqlite::Database& db, std::string_view sql, const char* notUnderstood) {
    auto statement = db.prepare(sql);
    if (!statement) {
        kYPHLog.error(notUnderstood, std::string(sql));
        return -1;
    }
    for (;;) {
        auto stepped = statement->step();
        if (!stepped) return resultCode(stepped.error());
        if (!*stepped) return kSqliteDone;
    }
}

}  // namespace

std::string recordingPathForNumber(std::int64_t voicemailNumber) {
    return std::string(kVoicemailDirectory) + std::to_string(voicemailNumber) + ".amr";
}

bool removeRecordingBeneathVoicemailDirectory(const std::string& devicePath, const char* caller) {
    std::string_view path = devicePath;
    for (std::string_view prefix : {std::string_view("/private/var/mobile/Library/Voicemail/"), kVoicemailDirectory}) {
        if (path.starts_with(prefix)) {
            std::string relative(path.substr(prefix.size()));
            auto folder = common::fs::Directory::open(common::fs::hostPath(kVoicemailDirectory));
            if (!folder || relative.empty()) break;
            // Only a file (or a link, removed itself): never the folder or a tree beneath it.
            auto status = folder->status(relative);
            if (!status) {
                kYPHLog.error("%{public}s: failed to delete recording: %@", caller, status.error());
                return false;
            }
            if (S_ISDIR(status->st_mode)) break;
            if (auto removed = folder->remove(relative); !removed) {
                kYPHLog.error("%{public}s: failed to delete recording: %@", caller, removed.error());
                return false;
            }
            return true;
        }
    }
    kYPHLog.error("%{public}s: failed to delete recording: %s is not a recording of the voicemail directory", caller, devicePath);
    return false;
}

platform::Queue YPHVoicemailDb::voicemailDBQueue() {
    static const platform::Queue queue = platform::Queue::serial("TikloVMDB");
    return queue;
}

YPHVoicemailDb::YPHVoicemailDb() {
    voicemailDBQueue().async([this] { createDb(); });
    voicemailDBQueue().async([this] { migrateDb(); });
    voicemailDBQueue().async([this] { openDb(); });
    voicemailDBQueue().async([this] { prepareReadStatements(); });
}

YPHVoicemailDb::~YPHVoicemailDb() {
    voicemailDBQueue().sync([this] { db_.reset(); });
}

void YPHVoicemailDb::createDb() {
    auto folder = common::fs::Directory::open(common::fs::hostPath(kVoicemailDirectory), common::fs::Directory::Create::Yes, 0755);
    if (!folder) kYPHLog.error("Sqlite create failed: %d", resultCode(folder.error()));
    sqlite::DatabaseOptions options;
    options.journal = sqlite::Journal::Rollback;
    options.queue = voicemailDBQueue();
    db_ = std::make_unique<sqlite::Database>(std::string(kVoicemailDatabasePath), std::move(options));
    if (auto opened = db_->open(); !opened) {
        kYPHLog.error("Sqlite create failed: %d", resultCode(opened.error()));
        return;
    }
    bool needsCreate = false;
    if (auto statement = db_->prepare(kNeedsCreateStatement); !statement) {
        kYPHLog.error("SQL not understood: %{public}s", std::string(kNeedsCreateStatement));
    } else if (auto row = statement->step(); !row || !*row) {
        kYPHLog.error("SQL count error");
    } else {
        needsCreate = integerAt(*statement, 0) == 0;
    }
    kYPHLog.info("SQL needsCreate: %{public}s", needsCreate ? "YES" : "NO");
    if (needsCreate) {
        const int created = runStatement(*db_, kCreateStatement, "SQL not understood: %{public}s");
        kYPHLog.info("RESULT OF CREATE %d", created);
        if (created == kSqliteDone)
            runStatement(*db_, "PRAGMA user_version = " + std::to_string(kCurrentUserVersion) + ";", "SQL not understood: %{public}s");
    }
    db_->close();
}

void YPHVoicemailDb::migrateDb() {
    if (auto opened = db_->open(); !opened) {
        kYPHLog.error("Sqlite open for migration failed: %d", resultCode(opened.error()));
        return;
    }
    int version = 0;
    {
        auto statement = db_->prepare("PRAGMA user_version;");
        if (!statement) {
            kYPHLog.error("SQLfor migration not understood: %{public}s", std::string("PRAGMA user_version;"));
            db_->close();
            return;
        }
        auto row = statement->step();
        if (!row || !*row) {
            db_->close();
            return;
        }
        version = static_cast<int>(integerAt(*statement, 0));
    }
    kYPHLog.info("current user_version: %d", version);
    if (version == 0) {
        kYPHLog.info("checking if we are truely user_version 0");
        if (auto columns = db_->prepare("PRAGMA table_info(vmmeta);"); !columns) {
            kYPHLog.error("SQLfor migration not understood: %{public}s", std::string("PRAGMA table_info(vmmeta);"));
        } else {
            int rows = 0;
            while (true) {
                auto row = columns->step();
                if (!row || !*row) break;
                ++rows;
            }
            if (rows == 10) {
                kYPHLog.info("OVERRIDE user_version to 1");
                version = 1;
            }
        }
    }
    if (version == 0 || version == 1) {
        platform::ipc::NamedTransaction migrating("com.tamsor.tiklophone.server.migratingDB");
        migrating.beginTransaction();
        if (runStatement(*db_, "BEGIN TRANSACTION", "SQLfor migration not understood: %{public}s") != kSqliteDone) {
            migrating.endTransaction();
            db_->close();
            return;
        }
        bool rollback = false;
        int newVersion = version;
        auto migrate = [&](std::string_view sql, const char* from, const char* done, const char* failed) {
            kYPHLog.info("%{public}s", from);
            auto statement = db_->prepare(sql);
            if (!statement) {
                kYPHLog.error("SQLfor [%d] migration not understood: %{public}s", resultCode(statement.error()), std::string(sql));
                rollback = true;
                return false;
            }
            auto stepped = statement->step();
            if (stepped && !*stepped) {
                kYPHLog.info("%{public}s", done);
                return true;
            }
            kYPHLog.error("%{public}s", failed);
            rollback = true;
            return false;
        };
        if (version == 0 && migrate(kAddTranscriptStatement, "migrating from 0 to 1", "migrated from 0 to 1", "failed to migrate from 0 to 1"))
            newVersion = 1;
        if (migrate(kAddReceiverStatement, "migrating from 1 to 2", "migrated from 1 to 2", "failed to migrate from 1 to 2"))
            newVersion = kCurrentUserVersion;
        if (runStatement(*db_, "PRAGMA user_version = " + std::to_string(newVersion) + ";", "SQLfor migration not understood: %{public}s") ==
            kSqliteDone) {
            kYPHLog.info("migration completed and updating userVersion to %d", newVersion);
        } else {
            kYPHLog.error("failed to set user_version to %d", newVersion);
            rollback = true;
        }
        const int ended = runStatement(*db_, rollback ? "ROLLBACK TRANSACTION" : "COMMIT TRANSACTION",
                                       "SQLfor migration not understood: %{public}s");
        if (ended != kSqliteDone) kYPHLog.error("SQL error [%d] shouldRollbackTransaction:%d", ended, rollback ? 1 : 0);
        else kYPHLog.info(rollback ? "migration completed and ROLLBACK TRANSACTION" : "migration completed and COMMIT TRANSACTION");
        migrating.endTransaction();
    }
    db_->close();
}

void YPHVoicemailDb::openDb() {
    if (auto opened = db_->open(); !opened) kYPHLog.error("Sqlite Open Failed: %d", resultCode(opened.error()));
}

void YPHVoicemailDb::prepareReadStatements() {
    if (!db_->isOpen()) return;
    for (std::string_view sql : kReadStatements)
        if (!db_->cached(sql) && sql != kCountStatement) kYPHLog.error("SQL not understood: %{public}s", std::string(sql));
}

std::uint32_t YPHVoicemailDb::count() {
    std::uint32_t answer = 0;
    voicemailDBQueue().sync([&] {
        bool counted = false;
        if (db_->isOpen()) {
            if (auto statement = db_->cached(kCountStatement)) {
                auto row = statement->step();
                if (row && *row) {
                    answer = static_cast<std::uint32_t>(integerAt(*statement, 0));
                    counted = true;
                }
            }
        }
        if (!counted) kYPHLog.error("SQL count error");
    });
    return answer;
}

VoicemailRef YPHVoicemailDb::getObjectAtIndex(std::int64_t index) {
    auto record = std::make_shared<tr::TikloPhoneVoicemailMeta>();
    voicemailDBQueue().sync([&] {
        if (!db_->isOpen()) return;
        auto statement = db_->cached(kNthStatement);
        if (!statement || !statement->bind(1, index)) return;
        auto row = statement->step();
        if (row && *row) fill(*record, *statement);
        else kYPHLog.info("SQL getNth error: %d", row ? kSqliteDone : resultCode(row.error()));
    });
    return record;
}

VoicemailRef YPHVoicemailDb::getById(std::uint32_t ident) {
    VoicemailRef record;
    voicemailDBQueue().sync([&] {
        if (!db_->isOpen()) return;
        auto statement = db_->cached(kGetByIdStatement);
        if (!statement || !statement->bind(1, static_cast<std::int64_t>(ident))) return;
        auto row = statement->step();
        if (!row || !*row) return;
        record = std::make_shared<tr::TikloPhoneVoicemailMeta>();
        fill(*record, *statement);
    });
    return record;
}

YPHMutableVoicemailDb::YPHMutableVoicemailDb() {
    voicemailDBQueue().async([this] { prepareWriteStatements(); });
}

YPHMutableVoicemailDb& YPHMutableVoicemailDb::sharedInstance() {
    static auto* instance = new YPHMutableVoicemailDb;
    return *instance;
}

void YPHMutableVoicemailDb::prepareWriteStatements() {
    if (!db().isOpen()) return;
    for (std::string_view sql : kWriteStatements)
        if (!db().cached(sql)) kYPHLog.error("SQL not understood: %{public}s", std::string(sql));
}

void YPHMutableVoicemailDb::insertVoicemail(VoicemailRef record) {
    queueHeldChange([this, record = std::move(record)] {
        if (!db().isOpen()) return;
        auto statement = db().cached(kInsertStatement);
        if (!statement) return;
        const std::optional<std::string> transcript =
            record->voicemailTranscript ? std::optional<std::string>(record->voicemailTranscript->transcriptionString) : std::nullopt;
        if (!statement->bindAll(record->voicemailNumber, record->identifier, record->remoteUID, record->date, nullWhenEmpty(record->sender),
                                nullWhenEmpty(record->callbackNumber), static_cast<std::int64_t>(record->duration),
                                nullWhenEmpty(record->dataPath), static_cast<std::int64_t>(record->flags), transcript,
                                nullWhenEmpty(record->receiverDestinationID)))
            return;
        // A (date, ident) already stored keeps its row.
        (void)statement->step();
    });
}

void YPHMutableVoicemailDb::updateVoicemail(VoicemailRef record) {
    queueHeldChange([this, record = std::move(record)] {
        if (!db().isOpen()) return;
        auto statement = db().cached(kUpdateStatement);
        if (!statement) return;
        const std::optional<std::string> transcript =
            record->voicemailTranscript ? std::optional<std::string>(record->voicemailTranscript->transcriptionString) : std::nullopt;
        if (!statement->bindAll(static_cast<std::int64_t>(record->flags), transcript, record->identifier)) return;
        (void)statement->step();
    });
}

void YPHMutableVoicemailDb::deleteVoicemail(VoicemailRef record) {
    queueHeldChange([this, record = std::move(record)] {
        if (!db().isOpen()) return;
        // The phone may send identifier and number apart: by identifier, else by number.
        const std::pair<std::string_view, std::int64_t> attempts[] = {{kDeleteStatement, record->identifier},
                                                                      {kDeleteByNumberStatement, record->voicemailNumber}};
        for (const auto& [sql, key] : attempts) {
            auto statement = db().cached(sql);
            if (!statement || !statement->bind(1, key)) return;
            auto stepped = statement->step();
            if (!stepped || db().changes() > 0) return;
        }
    });
}

void YPHMutableVoicemailDb::markAsRead(const VoicemailRef& record) {
    record->flags |= tr::kVoicemailFlagRead;
    updateVoicemail(record);
}

void YPHMutableVoicemailDb::markAsTrash(const VoicemailRef& record) {
    record->flags |= tr::kVoicemailFlagTrashed;
    record->flags &= ~tr::kVoicemailFlagRecordingPresent;
    if (!record->dataPath.empty()) {
        const std::string path = record->dataPath;
        updateVoicemail(record);
        removeRecordingBeneathVoicemailDirectory(path, "-[YPHMutableVoicemailDb markAsTrash:]");
    }
    deleteVoicemail(record);
}

void YPHMutableVoicemailDb::deleteAllVoicemailMetaAndBody() {
    voicemailDBQueue().sync([this] {
        if (!db().isOpen()) return;
        if (auto paths = db().cached(kSelectAllDataPathStatement)) {
            int last = kSqliteDone;
            for (;;) {
                auto row = paths->step();
                if (!row) {
                    last = resultCode(row.error());
                    break;
                }
                if (!*row) break;
                removeRecordingBeneathVoicemailDirectory(textAt(*paths, 0), "-[YPHMutableVoicemailDb deleteAllVoicemailMetaAndBody]");
            }
            if (last != kSqliteDone) kYPHLog.error("SQL _selectAllDataPath error: %d", last);
        }
        if (auto all = db().cached(kDeleteAllStatement)) (void)all->step();
    });
}

}  // namespace tiklophoned
