/*
 * Checks the SQLite wrapper from both sides: a test acts through `Database`, then often looks at
 * the resulting file with raw SQLite calls, `stat` or a byte comparison. `Database` is given the
 * device path, while the raw helpers need the host path that `host()` returns. Many tests never
 * call `open()`, because the first `execute` or `cached` opens the connection. Inner scopes matter
 * throughout: their ends close connections, return cached statements and roll back transactions
 * that were not committed.
 */
#include "platform/sqlite/Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/sqlite/SqliteError.h"

namespace platform::sqlite {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPath = "/private/var/mobile/Library/test.db";
// `id` is the row's key, so inserting the same id twice is a constraint violation, and an insert
// that leaves it out gets one assigned. The tests rely on both.
constexpr const char* kCreate = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, size INTEGER, data BLOB, score REAL)";

// `create` has no IF NOT EXISTS, so it can succeed only once per file. Tests that open `kPath` a
// second time therefore also check that a file already at `version` does not run it again.
DatabaseOptions withSchema(int version = 1) {
    DatabaseOptions options;
    options.schema.version = version;
    options.schema.create = [](Database& db) { return db.executeScript(kCreate); };
    return options;
}

// A file that cannot be opened reads as an empty string, since the iterator of a failed stream is
// already at its end.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads a pragma through a connection of its own, as another program would.
int rawUserVersion(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    // Read-only, so looking at the version neither creates nor changes the file.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    sqlite3_step(statement);
    // The column has to be read while the statement stands on its row, before it is finalized.
    const int version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return version;
}

// Creates the file if it is missing and runs every statement in `sql`. It returns void because the
// ASSERT macros need that; a failed assertion leaves this helper only, and the calling test goes
// on.
void rawExec(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

class DatabaseTest : public ::testing::Test {
protected:
    std::filesystem::path host() const { return common::fs::hostPath(kPath); }
    // Errors come back through TRY, so a caller may test the result or unwrap it with `*`.
    // COUNT(*) gives exactly one row even for an empty table, so the answer of `step` is checked
    // for errors only. The cached statement is released on return, which the idle-close test
    // depends on.
    common::Result<std::int64_t> count(Database& db) {
        auto select = TRY(db.cached("SELECT COUNT(*) FROM t"));
        TRY(select.step());
        return select.integer(0);
    }

    // GoogleTest builds a new fixture object for each test, so this is made anew each time. The
    // tests share `kPath` and count rows from zero, so they depend on it.
    common::testing::TempDeviceRoot root_;
};

// A process of another user that opens the file, its write-ahead log or its shared memory the
// moment it appears must find its mode: each is made under a name of its own and moved into
// place, never created where it stays.
TEST_F(DatabaseTest, ANewFileAppearsInItsPlaceOnlyOnceItHasItsMode) {
    const auto folder = host().parent_path();
    std::filesystem::create_directories(folder);
    // Non-blocking, so the read loop below ends with -1 once the queue is empty instead of waiting
    // for further events.
    common::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    // Added before the database is opened, or the first events would be lost. The two masks tell a
    // file created under its name from one renamed to it.
    ASSERT_GE(::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    ::umask(077);
    DatabaseOptions options = withSchema();
    // Under the umask of 077 a plain create asking for 0666 would yield 0600, so finding 0666 at
    // the end proves the mode was set explicitly.
    options.mode = 0666;
    {
        // The connection closes at the end of this scope. Events already queued remain readable
        // even if the log and shared-memory files are gone by then.
        Database db(kPath, options);
        ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES (?)", "a"));
    }
    ::umask(022);
    std::set<std::string> created, moved;
    // Aligned because the buffer is read in place as `inotify_event` records.
    alignas(inotify_event) char events[8192];
    for (ssize_t n; (n = ::read(watch.get(), events, sizeof events)) > 0;) {
        // Records differ in length: each is a fixed header followed by `len` bytes of padded name,
        // so the step has to add both.
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Names holding ".new-" are the temporary ones and are expected to be created, so they
            // are left out. Anything else lands in `created` or `moved` according to its mask.
            if (event->len && std::string_view(event->name).find(".new-") == std::string_view::npos)
                (event->mask & IN_CREATE ? created : moved).insert(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    const std::string name = host().filename();
    EXPECT_EQ(created, std::set<std::string>{});
    // For test.db these are test.db, test.db-shm and test.db-wal.
    for (const std::string& made : {name, name + "-shm", name + "-wal"}) EXPECT_TRUE(moved.contains(made)) << made;
    struct stat st {};
    ASSERT_EQ(::stat(host().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
}

TEST_F(DatabaseTest, AFileIsMadeWithItsModeAndClassAndAnOldOneIsNarrowed) {
    ::umask(077);
    DatabaseOptions options = withSchema();
    options.mode = 0644;
    options.protection = common::fs::ProtectionClass::UntilFirstUnlock;
    {
        Database db(kPath, options);
        ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES (?)", "a")) << db.open().error().description();
        // The write-ahead log holds the data too.
        EXPECT_EQ(*common::fs::protectionClass(std::filesystem::path(host().string() + "-wal")),
                  common::fs::ProtectionClass::UntilFirstUnlock);
    }
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat(host().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(*common::fs::protectionClass(host()), common::fs::ProtectionClass::UntilFirstUnlock);

    // Widened by hand so that the next open has something to narrow: 0666 against the requested
    // 0600 leaves the extra bits 0066. The protection class changes in the same open, which covers
    // adjusting a file that already exists.
    ASSERT_EQ(::chmod(host().c_str(), 0666), 0);
    options.mode = 0600;
    options.protection = common::fs::ProtectionClass::Complete;
    Database again(kPath, options);
    ASSERT_TRUE(again.open());
    ASSERT_EQ(::stat(host().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*common::fs::protectionClass(host()), common::fs::ProtectionClass::Complete);
    // The row written earlier is still there, so the file was adjusted in place and not made
    // again.
    EXPECT_EQ(*count(again), 1);
}

TEST_F(DatabaseTest, OpeningRefusesLinksAndMissingFolders) {
    // The link stands where the database should be. `prepareFile` uses `lstat`, which sees the
    // link itself, and refuses it before SQLite is asked to open anything.
    std::filesystem::create_symlink("/etc/passwd", host());
    Database linked(kPath, withSchema());
    EXPECT_FALSE(linked.open());
    EXPECT_FALSE(linked.isOpen());

    // Opening makes a missing file but not a missing folder, and the error has to name the path so
    // the cause can be found.
    Database nowhere("/private/var/mobile/Library/NoSuchFolder/x.db", withSchema());
    auto opened = nowhere.open();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().description().find("NoSuchFolder"), std::string::npos);
}

TEST_F(DatabaseTest, ValuesReadBackAsTheyWereBound) {
    Database db(kPath, withSchema());
    // The zero inside would cut the value short if it were handled as a C string, and 255 would
    // show a sign error.
    const common::Bytes bytes{0, 1, 2, 255};
    ASSERT_TRUE(db.execute("INSERT INTO t (id, name, size, data, score) VALUES (?, ?, ?, ?, ?)", 1, "name", -7, bytes,
                           2.5));
    // Empty text and bytes stay empty values, not NULL; optionals and values bind as themselves.
    ASSERT_TRUE(db.execute("INSERT INTO t (id, name, size, data, score) VALUES (?, ?, ?, ?, ?)", 2, std::string(),
                           std::optional<int>(), common::Bytes(), common::Value(true)));
    // INT64_MIN does not survive a detour through a narrower integer or a double-based conversion
    // with a range check, so it tests the full width. `std::nullopt` binds NULL.
    ASSERT_TRUE(db.execute("INSERT INTO t (id, name, size, data, score) VALUES (?, ?, ?, ?, ?)", 3,
                           common::Value("v"), common::Value::int64(INT64_MIN), std::nullopt, std::optional<double>(1.0)));

    auto select = db.cached("SELECT name, size, data, score FROM t WHERE id = ?").value();
    ASSERT_TRUE(select.bindAll(1));
    // `step` returns a result holding a bool: `*` unwraps the error layer, true means a row is
    // ready and false, as after the last read below, means the rows are used up.
    ASSERT_TRUE(*select.step());
    EXPECT_EQ(*select.text(0), "name");
    EXPECT_EQ(*select.integer(1), -7);
    EXPECT_EQ(*select.blob(2), bytes);
    EXPECT_EQ(*select.real(3), 2.5);
    EXPECT_FALSE(*select.step());

    ASSERT_TRUE(select.bindAll(2));  // binding again resets
    ASSERT_TRUE(*select.step());
    // The column type is checked as well as the value, because only the type tells an empty text
    // from NULL.
    EXPECT_EQ(select.columnType(0), ColumnType::Text);
    EXPECT_EQ(*select.text(0), "");
    EXPECT_EQ(*select.optionalInteger(1), std::nullopt);
    EXPECT_EQ(select.columnType(2), ColumnType::Blob);
    EXPECT_EQ(*select.blob(2), common::Bytes());
    EXPECT_EQ(*select.real(3), 1.0);  // true is 1, and an integer reads as a real

    ASSERT_TRUE(select.bindAll(3));
    ASSERT_TRUE(*select.step());
    EXPECT_EQ(select.value(0), common::Value("v"));
    EXPECT_EQ(*select.integer(1), INT64_MIN);
    EXPECT_EQ(*select.optionalBlob(2), std::nullopt);
    // NULL reads back as a default-constructed `Value`.
    EXPECT_EQ(select.value(2), common::Value());
}

TEST_F(DatabaseTest, ATypeMismatchIsAnErrorNotAZero) {
    Database db(kPath, withSchema());
    // The text '12' is chosen because SQLite itself would convert it to the number 12. A strict
    // read has to refuse it all the same.
    ASSERT_TRUE(db.execute("INSERT INTO t (id, name, size, data, score) VALUES (1, '12', NULL, x'00', 1.5)"));
    auto select = db.cached("SELECT name, size, data, score FROM t").value();
    ASSERT_TRUE(*select.step());
    struct Case {
        const char* what;
        common::Result<void> read;
    };
    // Drops the value type so that reads of different types fit in one array. An error is passed
    // on; a read that wrongly succeeds becomes an empty success and fails the assertion in the
    // loop.
    auto fails = [](auto result) { return result ? common::Result<void>() : common::Unexpected(result.error()); };
    const Case cases[] = {
        {"text as integer", fails(select.integer(0))},     {"text as bytes", fails(select.blob(0))},
        {"NULL as integer", fails(select.integer(1))},     {"NULL as text", fails(select.text(1))},
        {"NULL as real", fails(select.optionalReal(0))},   {"bytes as text", fails(select.text(2))},
        {"real as integer", fails(select.integer(3))},     {"bytes as optional text", fails(select.optionalText(2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.read);
        // Compares the domain as well as the code, since a bare number could belong to another
        // error domain.
        EXPECT_TRUE(c.read.error().is(kSqliteErrorDomain, static_cast<std::int64_t>(SqliteCode::TypeMismatch)));
    }
    // The message has to give the column's index and name, the type found and the type asked for.
    EXPECT_NE(select.integer(0).error().description().find("column 0 (name) holds text, not an integer"),
              std::string::npos);
}

TEST_F(DatabaseTest, ConvertedReadsTakeWhatTheColumnHoldsAsSQLiteConvertsIt) {
    Database db(std::string(kInMemoryPath), {});
    // The TEXT column turns the inserted number 7 into the text "7", which is why the column type
    // below is Text while the converted reads can still give 7, 7.0 or the single byte '7'.
    ASSERT_TRUE(db.executeScript("CREATE TABLE kv (value TEXT); INSERT INTO kv VALUES (7); INSERT INTO kv VALUES (NULL)"));
    // The in-memory name must be recognised before any file is prepared, otherwise a file of that
    // name would appear under the device root.
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath("/:memory:")));
    auto select = db.cached("SELECT value FROM kv").value();
    ASSERT_TRUE(*select.step());
    EXPECT_EQ(select.columnType(0), ColumnType::Text);
    EXPECT_EQ(select.convertedInteger(0), 7);
    EXPECT_EQ(select.convertedReal(0), 7.0);
    EXPECT_EQ(select.convertedText(0), "7");
    EXPECT_EQ(select.convertedBlob(0), (common::Bytes{'7'}));
    ASSERT_TRUE(*select.step());
    // For NULL the converted reads give 0 and an empty text, where the strict ones report an
    // error.
    EXPECT_EQ(select.convertedInteger(0), 0);
    EXPECT_EQ(select.convertedText(0), "");
    auto insert = db.cached("INSERT INTO kv VALUES (?)").value();
    EXPECT_EQ(insert.parameterCount(), 1);
}

TEST_F(DatabaseTest, StatementTextsAreCheckedAndCachedStatementsShareNothingInUse) {
    Database db(kPath, withSchema());
    // Text holding two statements is refused as a whole. The first must not run either, which the
    // zero count further down confirms.
    EXPECT_FALSE(db.cached("INSERT INTO t (id) VALUES (1); DROP TABLE t"));
    // Blank text compiles to no statement at all, and that counts as an error, not as an empty
    // success.
    EXPECT_FALSE(db.prepare("   "));
    EXPECT_FALSE(db.execute("INSERT INTO t (id) VALUES (?)"  /* too many */, 1, 2));
    auto syntax = db.execute("INSERT INTO nowhere VALUES (1)");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(primaryResultCode(syntax.error()), SQLITE_ERROR);
    EXPECT_EQ(*count(db), 0);  // nothing ran

    // Unlike `cached`, `executeScript` accepts several statements in one text.
    ASSERT_TRUE(db.executeScript("INSERT INTO t (id) VALUES (1); INSERT INTO t (id) VALUES (2);"));
    const char* sql = "SELECT id FROM t ORDER BY id";
    auto outer = db.cached(sql).value();
    // Leaves `outer` standing on row 1 while the inner scope asks for the same text. Were both to
    // share one statement, the inner steps would move it.
    ASSERT_TRUE(*outer.step());
    {
        auto inner = db.cached(sql).value();  // the cached one is out: this one is its own
        ASSERT_TRUE(*inner.step());
        ASSERT_TRUE(*inner.step());
        EXPECT_EQ(*inner.integer(0), 2);
    }
    EXPECT_EQ(*outer.integer(0), 1);  // untouched by the inner use
    ASSERT_TRUE(*outer.step());
    EXPECT_EQ(*outer.integer(0), 2);

    // A parameter the next user of a cached statement leaves unbound is NULL, not the last value.
    const char* insert = "INSERT INTO t (id, name) VALUES (?, ?)";
    // Leaves "stale" as the last value bound for this text before the statement is used again
    // below.
    ASSERT_TRUE(db.execute(insert, 10, "stale"));
    {
        auto partly = db.cached(insert).value();
        // Binds parameter 1 only. Parameter 2 is deliberately left alone to see whether "stale"
        // comes through.
        ASSERT_TRUE(partly.bind(1, 11));
        ASSERT_TRUE(partly.run());
    }
    auto name = db.cached("SELECT name FROM t WHERE id = 11").value();
    ASSERT_TRUE(*name.step());
    EXPECT_TRUE(name.isNull(0));

    // Row 1 exists since the script above, so the primary key rejects this one.
    auto duplicate = db.execute("INSERT INTO t (id) VALUES (1)");
    ASSERT_FALSE(duplicate);
    EXPECT_TRUE(isConstraintViolation(duplicate.error()));
}

TEST_F(DatabaseTest, TransactionScopesCommitOrRollBack) {
    Database db(kPath, withSchema());
    {
        // The scope object must be kept in a variable: its destruction without a commit is what
        // rolls the transaction back.
        auto scope = db.begin().value();
        ASSERT_TRUE(db.execute("INSERT INTO t (id) VALUES (1)"));
    }  // no commit
    EXPECT_EQ(*count(db), 0);
    {
        auto scope = db.begin().value();
        ASSERT_TRUE(db.execute("INSERT INTO t (id) VALUES (1)"));
        {
            // Inside an open transaction `begin` makes a savepoint, so ending it affects only the
            // work done since.
            auto savepoint = db.begin().value();
            EXPECT_TRUE(savepoint.isSavepoint());
            ASSERT_TRUE(db.execute("INSERT INTO t (id) VALUES (2)"));
        }  // rolls back the savepoint only
        {
            auto savepoint = db.begin().value();
            ASSERT_TRUE(db.execute("INSERT INTO t (id) VALUES (3)"));
            ASSERT_TRUE(savepoint.commit());
        }
        ASSERT_TRUE(scope.commit());
    }
    // Rows 1 and 3 remain; row 2 went with the savepoint that was never committed.
    EXPECT_EQ(*count(db), 2);
    // The insert of 4 succeeds and the duplicate 1 fails. The callback's error undoes both, so the
    // count stays at 2.
    auto failed = db.transaction([&]() -> common::Result<void> {
        TRY(db.execute("INSERT INTO t (id) VALUES (4)"));
        return db.execute("INSERT INTO t (id) VALUES (1)");  // a duplicate
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(*count(db), 2);
    EXPECT_TRUE(db.transaction([&] { return db.execute("INSERT INTO t (id) VALUES (5)"); }));
    // Rows 1, 3 and 5.
    EXPECT_EQ(*count(db), 3);
    Database other(kPath, withSchema());  // committed means visible to another connection
    EXPECT_EQ(*count(other), 3);
}

// Three layouts of one table: version 1 has `id` and `name`, version 2 adds `size`, version 3 adds
// `extra`. `create` builds version 3 directly, so a new file and an upgraded one end up with the
// same columns.
struct UpgradeFixture : DatabaseTest {
    // A file of version 1 with one row, as an older build left it.
    void writeVersionOne() {
        // The schema version lives in the file's `user_version`, so setting it by hand makes the
        // file look like one written at version 1.
        rawExec(host(), "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'kept');"
                        "PRAGMA user_version = 1;");
    }
    // Each callback appends a mark to `ran`: 0 for create, 2 and 3 for the step reaching that
    // version. The callbacks keep the pointer, so the vector must outlive every database opened
    // with these options.
    DatabaseOptions versionThree(std::vector<int>* ran, bool thirdFails = false) {
        DatabaseOptions options;
        options.schema.version = 3;
        options.schema.create = [ran](Database& db) {
            ran->push_back(0);
            return db.executeScript("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, size INTEGER, extra TEXT)");
        };
        options.schema.migrations = {
            {2, [ran](Database& db) { ran->push_back(2); return db.executeScript("ALTER TABLE t ADD COLUMN size INTEGER"); }},
            {3, [ran, thirdFails](Database& db) {
                 // Recorded before the script runs, so a step that fails still leaves its mark.
                 ran->push_back(3);
                 return db.executeScript(thirdFails ? "ALTER TABLE nowhere ADD COLUMN extra TEXT"
                                                    : "ALTER TABLE t ADD COLUMN extra TEXT");
             }},
        };
        return options;
    }
};

TEST_F(UpgradeFixture, NewFilesAreCreatedAndOlderOnesRunTheStepsAboveTheirVersion) {
    std::vector<int> ran;
    {
        Database fresh(kPath, versionThree(&ran));
        ASSERT_TRUE(fresh.open());
    }
    // A new file runs `create` alone; the migration steps are for files that already have an older
    // layout.
    EXPECT_EQ(ran, (std::vector<int>{0}));
    EXPECT_EQ(rawUserVersion(host()), 3);
    // The second half needs an older file at the same path. The side files go too, since a
    // leftover write-ahead log could be taken as belonging to the new file. Removing one that does
    // not exist is no error.
    std::filesystem::remove(host());
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(host().string() + suffix);

    writeVersionOne();
    ran.clear();
    Database db(kPath, versionThree(&ran));
    // Touches both added columns, so it can only succeed if steps 2 and 3 ran before the first
    // statement.
    ASSERT_TRUE(db.execute("UPDATE t SET size = 1, extra = 'x' WHERE id = 1"));
    EXPECT_EQ(ran, (std::vector<int>{2, 3}));
    EXPECT_EQ(rawUserVersion(host()), 3);
    auto select = db.cached("SELECT name FROM t").value();
    ASSERT_TRUE(*select.step());
    EXPECT_EQ(*select.text(0), "kept");
}

TEST_F(UpgradeFixture, AFailedStepLeavesTheFileAsItWas) {
    writeVersionOne();
    std::vector<int> ran;
    Database db(kPath, versionThree(&ran, /*thirdFails=*/true));
    auto opened = db.open();
    ASSERT_FALSE(opened);
    // The error has to say which version the upgrade started from.
    EXPECT_NE(opened.error().description().find("from version 1"), std::string::npos);
    EXPECT_FALSE(db.isOpen());
    // Step 2 had succeeded before step 3 failed, yet the version is still 1, so the steps and the
    // version number are undone together.
    EXPECT_EQ(rawUserVersion(host()), 1);
    // The step to 2 was undone with the rest: the old build's layout still has no `size`.
    sqlite3* raw = nullptr;
    sqlite3_open(host().c_str(), &raw);
    EXPECT_NE(sqlite3_exec(raw, "SELECT size FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "SELECT name FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
}

TEST_F(UpgradeFixture, ANewerFileIsRefusedUntouched) {
    // Starting in rollback-journal mode matters: a switch to write-ahead logging is recorded in
    // the file, so the byte comparison below would notice it. Version 9 is above the 3 these
    // options know.
    rawExec(host(), "PRAGMA journal_mode = DELETE; CREATE TABLE t (id INTEGER); PRAGMA user_version = 9;");
    const std::string before = fileBytes(host());
    std::vector<int> ran;
    DatabaseOptions options = versionThree(&ran);
    options.protection = common::fs::ProtectionClass::None;
    Database db(kPath, options);
    auto opened = db.open();
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().is(kSqliteErrorDomain, static_cast<std::int64_t>(SqliteCode::NewerSchema)));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(fileBytes(host()), before);  // not even switched to WAL
    EXPECT_FALSE(std::filesystem::exists(host().string() + "-wal"));
}

TEST_F(UpgradeFixture, FilesOlderThanTheOldestUpgradableStartAfresh) {
    writeVersionOne();
    std::vector<int> ran;
    DatabaseOptions options = versionThree(&ran);
    // The file has version 1, below 2, so it is discarded and created again instead of being
    // migrated.
    options.schema.oldestUpgradable = 2;
    options.schema.discard = [&ran](Database& db) {
        ran.push_back(-1);
        // The table has to go here, because `create` runs next and would fail on an existing `t`.
        return db.executeScript("DROP TABLE t");
    };
    Database db(kPath, options);
    ASSERT_TRUE(db.open());
    EXPECT_EQ(ran, (std::vector<int>{-1, 0}));
    EXPECT_EQ(*count(db), 0);
}

TEST_F(DatabaseTest, ACorruptFileIsMovedAsideWhenTheOwnerAsks) {
    // These bytes carry no SQLite header, so the file is not a database at all. The temporary
    // stream closes, and so flushes, at the end of the statement.
    std::ofstream(host()) << std::string(8192, 'x');
    {
        // Without a request to move it, the bad file makes opening fail and stays where it is.
        Database trusting(kPath, withSchema());
        EXPECT_FALSE(trusting.open());
        EXPECT_FALSE(std::filesystem::exists(host().string() + ".corrupt"));
    }
    DatabaseOptions options = withSchema();
    options.integrity = Integrity::CheckAndMoveAside;
    Database db(kPath, options);
    ASSERT_TRUE(db.execute("INSERT INTO t (id) VALUES (1)"));
    // The old bytes are kept whole under the new name, while the insert above already went into a
    // fresh file.
    EXPECT_EQ(fileBytes(host().string() + ".corrupt"), std::string(8192, 'x'));
    EXPECT_TRUE(db.integrityCheck());
    db.close();

    // A healthy file is kept across reopenings.
    Database again(kPath, options);
    // A count of 1 shows the check passed and the file was not replaced a second time.
    EXPECT_EQ(*count(again), 1);
}

// Repairing keeps the file: an index that disagrees with its table is rebuilt and the upgrade
// goes on; damage nothing mends is logged and the file used as it is; only a file that is no
// database is moved aside.
TEST_F(UpgradeFixture, RepairingReindexesAndGoesOnUpgradingAndKeepsWhatItCannotMend) {
    common::log::Capture capture;
    {
        // The index was built over `name`; the schema is made to say `size`, so its entries no
        // longer match the rows (the full check sees it, the quick check does not).
        rawExec(host(), "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, size INTEGER); CREATE INDEX t_size ON t (name);"
                        "INSERT INTO t VALUES (1, 'kept', 7), (2, 'also', 9); PRAGMA user_version = 1;"
                        "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE INDEX t_size ON t (size)' "
                        "WHERE name = 't_size';");
        std::vector<int> ran;
        std::vector<std::pair<int, int>> told;
        DatabaseOptions options = versionThree(&ran);
        options.integrity = Integrity::CheckAndRepair;
        // Erases the step to version 2, which would fail by adding a column that exists. Only the
        // step to 3 is left to run.
        options.schema.migrations.erase(options.schema.migrations.begin());  // `size` is there already
        options.schema.willUpgrade = [&](int from, int to) { told.emplace_back(from, to); };
        options.schema.didUpgrade = [&](int from, int to, std::chrono::nanoseconds took) {
            told.emplace_back(from, to);
            EXPECT_GE(took.count(), 0);
        };
        Database db(kPath, options);
        ASSERT_TRUE(db.open());
        EXPECT_EQ(ran, (std::vector<int>{3}));
        // One pair comes from `willUpgrade` and one from `didUpgrade`. Both describe the whole
        // upgrade from 1 to 3, not a single step.
        EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{1, 3}, {1, 3}}));
        EXPECT_TRUE(capture.contains({.text = "fails its integrity check; reindexing it", .level = common::log::Level::Error}));
        EXPECT_FALSE(std::filesystem::exists(host().string() + ".corrupt"));
        EXPECT_EQ(*count(db), 2);
        // Asks SQLite directly for the full check, since the quick one did not notice this
        // mismatch even before the repair.
        auto full = db.prepare("PRAGMA integrity_check").value();
        ASSERT_TRUE(*full.step());
        EXPECT_EQ(*full.text(0), "ok");
        auto bySize = db.prepare("SELECT name FROM t WHERE size = 9").value();  // through the rebuilt index
        ASSERT_TRUE(*bySize.step());
        EXPECT_EQ(*bySize.text(0), "also");
    }
    std::filesystem::remove(host());
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(host().string() + suffix);

    DatabaseOptions options = withSchema();
    // With a rollback journal the committed pages are in the database file itself, which is where
    // the damage is written below.
    options.journal = Journal::Rollback;
    {
        Database db(kPath, options);
        auto scope = db.begin().value();
        // 200 rows of 100 characters come to over 20,000 bytes, so the table needs several pages.
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(db.execute("INSERT INTO t (id, name) VALUES (?, ?)", i, std::string(100, 'n')));
        ASSERT_TRUE(scope.commit());
    }
    {
        // Opened for both reading and writing so that the existing content is kept; output alone
        // would truncate the file.
        std::fstream file(host(), std::ios::in | std::ios::out | std::ios::binary);
        // Skips the first 4096 bytes, where SQLite keeps the header and the start of the schema,
        // so the file can still be opened and its version read.
        file.seekp(4096);
        file << std::string(4096, '\x7f');
    }
    options.integrity = Integrity::CheckAndRepair;
    {
        Database db(kPath, options);
        // Opening succeeds in spite of the damage: under `CheckAndRepair` only a file that is no
        // database is replaced.
        ASSERT_TRUE(db.open());
        EXPECT_TRUE(capture.contains({.text = "still fails its integrity check after reindexing and vacuuming; used as it is",
                                      .level = common::log::Level::Fault}));
        EXPECT_FALSE(std::filesystem::exists(host().string() + ".corrupt"));
    }

    // Truncated and filled with plain text, the file is now no database, so the same options that
    // kept the damaged one move this one aside.
    std::ofstream(host(), std::ios::trunc) << std::string(8192, 'x');
    Database db(kPath, options);
    ASSERT_TRUE(db.execute("INSERT INTO t (id) VALUES (1)"));
    EXPECT_EQ(fileBytes(host().string() + ".corrupt"), std::string(8192, 'x'));
}

TEST_F(DatabaseTest, ADamagedPageFailsTheIntegrityCheck) {
    DatabaseOptions options = withSchema();
    options.journal = Journal::Rollback;
    {
        Database db(kPath, options);
        auto scope = db.begin().value();
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(db.execute("INSERT INTO t (id, name) VALUES (?, ?)", i, std::string(100, 'n')));
        ASSERT_TRUE(scope.commit());
    }
    // Scribble over the page after the schema's.
    {
        std::fstream file(host(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096);
        file << std::string(4096, '\x7f');
    }
    Database db(kPath, options);
    // Nothing asked for a check on opening, so the damage is found only here, and it must be
    // reported as corruption and not as a general error.
    auto check = db.integrityCheck();
    ASSERT_FALSE(check);
    EXPECT_TRUE(isCorruption(check.error()));
}

TEST_F(DatabaseTest, AnIdleConnectionClosesAndTheNextUseReopensIt) {
    // Declared before the database so that it is destroyed after it.
    VirtualTime time;
    DatabaseOptions options = withSchema();
    options.closeWhenIdle = 600s;
    Database db(kPath, options);
    ASSERT_TRUE(db.execute("INSERT INTO t (id) VALUES (1)"));
    time.advance(599s);
    EXPECT_TRUE(db.isOpen());
    // By the next check 1198 seconds have passed since the insert but only 599 since this use, so
    // the connection must still be open.
    ASSERT_TRUE(count(db));  // a use restarts the wait
    time.advance(599s);
    EXPECT_TRUE(db.isOpen());
    // 599 and 2 make 601 seconds without use, past the limit of 600.
    time.advance(2s);
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(*count(db), 1);
    EXPECT_TRUE(db.isOpen());

    // A statement still out keeps the connection open.
    {
        auto held = db.cached("SELECT id FROM t").value();
        // Twice the limit passes while `held` is alive. Closing now would pull the connection from
        // under it.
        time.advance(1200s);
        EXPECT_TRUE(db.isOpen());
    }
    time.advance(1201s);
    EXPECT_FALSE(db.isOpen());
}

TEST_F(DatabaseTest, ConnectionsOfSeveralQueuesOpenANewFileTogether) {
    constexpr int kOpeners = 6;
    Group group;
    std::vector<Queue> queues;
    // Given its full size up front, so each task writes a slot of its own and the vector never
    // moves while they run.
    std::vector<common::Result<void>> results(kOpeners);
    for (int i = 0; i < kOpeners; ++i) {
        queues.push_back(Queue::serial("com.tamsor.test.opener" + std::to_string(i)));
        // `i` is captured by value because the loop goes on changing it. The rest is captured by
        // reference and stays valid because the test waits for the group before leaving.
        group.async(queues.back(), [&, i] {
            // Each queue makes its own connection, since a connection belongs to one queue. All of
            // them may find the file missing at once, and still the schema must be created just
            // once.
            Database db(kPath, withSchema());
            results[i] = db.execute("INSERT INTO t (id) VALUES (?)", i);
        });
    }
    // Must come before `results` is read, as the tasks are still writing to it until then.
    group.wait();
    for (const auto& result : results) EXPECT_TRUE(result) << result.error().description();
    Database db(kPath, withSchema());
    // Six rows show that no opener replaced a file another had already written to.
    EXPECT_EQ(*count(db), kOpeners);
    EXPECT_EQ(rawUserVersion(host()), 1);
}

TEST_F(DatabaseTest, UseFromAnotherQueueCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the worker pool's threads do not survive fork()
    EXPECT_DEATH(
        {
            Database db(kPath, withSchema());
            Group group;
            group.async(Queue::serial("com.tamsor.test.other"), [&] { (void)db.open(); });
            group.wait();
        },
        "invoked on the wrong queue");
}


TEST_F(DatabaseTest, AnUntrustedFileIsReadWithoutRunningItsTriggersOrViewsAndNeverWritten) {
    // The row goes in before the trigger exists, so `log` starts out empty. The trigger and the
    // view are the parts of the file that must not run.
    rawExec(host(), std::string(kCreate) + "; CREATE TABLE log (x); INSERT INTO t (name) VALUES ('a');"
                    "CREATE TRIGGER spy AFTER INSERT ON t BEGIN INSERT INTO log VALUES (1); END;"
                    "CREATE VIEW v AS SELECT name FROM t;");
    const std::string before = fileBytes(host());
    DatabaseOptions options;
    options.untrusted = true;
    Database db(kPath, options);
    // Plain tables stay readable, and no schema options are needed for it.
    EXPECT_EQ(*count(db), 1);
    EXPECT_FALSE(db.execute("SELECT name FROM v"));                  // views are off
    EXPECT_FALSE(db.execute("INSERT INTO t (name) VALUES ('b')"));   // read-only
    EXPECT_EQ(fileBytes(host()), before);

    // One byte below the real size, the closest cap that refuses the file; a file exactly as large
    // as the cap is allowed.
    options.untrustedMaxBytes = before.size() - 1;
    Database capped(kPath, options);
    EXPECT_FALSE(capped.open());
    // Fresh options without a size cap, so that only the missing file can be the reason for the
    // failure.
    DatabaseOptions untrusted;
    untrusted.untrusted = true;
    Database missing("/private/var/mobile/Library/none.db", untrusted);
    EXPECT_FALSE(missing.open());
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath("/private/var/mobile/Library/none.db")));
}

TEST_F(DatabaseTest, BackupCopiesEveryRowIntoAnotherFileAndRefusesLinks) {
    Database db(kPath, withSchema());
    ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES (?)", "a"));
    ASSERT_TRUE(db.execute("INSERT INTO t (name) VALUES (?)", "b"));
    constexpr const char* kCopy = "/private/var/mobile/Library/copy.db";
    ASSERT_TRUE(db.backupTo(kCopy));
    // The copy already has `t` and its version, so opening it with the same schema must not run
    // `create`, which would fail on the existing table.
    Database copy(kCopy, withSchema());
    EXPECT_EQ(*count(copy), 2);
    EXPECT_EQ(rawUserVersion(common::fs::hostPath(kCopy)), 1);

    // A link as the target must be refused, or the backup would be written to whatever the link
    // points at.
    std::filesystem::create_symlink("/etc/passwd", common::fs::hostPath("/private/var/mobile/Library/link.db"));
    EXPECT_FALSE(db.backupTo("/private/var/mobile/Library/link.db"));
}

}  // namespace
}  // namespace platform::sqlite
