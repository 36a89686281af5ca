// The SQLite toolkit: files from path templates, schema versions, statement cursors, the
// key-value table, and a file made again only when it is gone or damaged.

#include "daemons/contactferryd/toolkit/SQFile.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/contactferryd/toolkit/SQKeyValueStore.h"

namespace contactferryd::toolkit {
namespace {

// Empty when the error has no "name" or the name is not a string, so a comparison fails without
// dereferencing anything missing.
std::string nameOf(const common::Error& error) {
    auto it = error.details().find("name");
    return it != error.details().end() && it->second.string() ? *it->second.string() : std::string();
}

// A schema of a given version that records what the file asked of it.
class Notes final : public NDTSQSchema {
public:
    explicit Notes(std::int32_t version) : version_(version) {}
    common::Result<void> createTables() override {
        calls.push_back("create");
        // Runs through the attached file, so it also shows that addSchema() sets the file before
        // asking for tables.
        return executeSql("create table if not exists notes (text text)");
    }
    std::int32_t currentVersion() const override { return version_; }
    common::Result<void> migrateFrom(std::int32_t stored) override {
        calls.push_back("migrate from " + std::to_string(stored));
        return {};
    }
    std::string instanceName() const override { return "Notes"; }
    common::Result<void> add(const std::string& text) {
        return parseSql("insert into notes (text) values (?)", [&](NDTSQStatement& s) {
            // 1 is SQLite's generic error, which does not make the file again.
            if (!s.bindString(text)) return 1;
            return s.step();
        });
    }
    std::vector<std::string> calls;

private:
    std::int32_t version_;
};

class Renamer final : public NDTSQFileDelegate {
public:
    std::optional<std::string> newFileName(NDTSQFile&) override {
        ++asked;
        // The first question comes from open() itself and keeps the template given there. Each
        // later one means the file is being made again, and the new prefix makes that visible in
        // path().
        return asked == 1 ? std::nullopt : std::optional<std::string>("/var/mobile/Library/Logs/second-%t.sqlitedb");
    }
    int asked = 0;
};

std::size_t rowsIn(NDTSQFile& file, const std::string& table) {
    std::size_t rows = 0;
    // The table name is joined into the text because SQL parameters can stand for values only. A
    // count gives one row even for an empty table, so anything but a row is a failure.
    EXPECT_TRUE(file.parseSql("select count(*) from " + table, [&](NDTSQStatement& s) {
        if (s.step() != kSQLiteRow) return 1;
        rows = static_cast<std::size_t>(*s.fetchInteger());
        return kSQLiteOK;
    }));
    return rows;
}

class SQFileTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
};

TEST_F(SQFileTest, ATemplatesStampIsTheLocalDateAndTimeWhereverItStands) {
    std::tm local{};
    local.tm_year = 2016 - 1900;
    // Months count from 0, so 10 is November and appears as "11" in the stamp.
    local.tm_mon = 10;
    local.tm_mday = 3;
    local.tm_hour = 14;
    local.tm_min = 25;
    local.tm_sec = 7;
    // Leaves daylight saving to mktime(), so the conversion back to local time gives 14:25:07 in
    // whatever zone the test runs.
    local.tm_isdst = -1;
    const double at = static_cast<double>(std::mktime(&local));
    EXPECT_EQ(NDTSQFile::pathFromTemplate("/var/logs/abs-log-%t.sqlitedb", at), "/var/logs/abs-log-20161103-142507.sqlitedb");
    EXPECT_EQ(NDTSQFile::pathFromTemplate("/a/%t-%t", at), "/a/20161103-142507-20161103-142507");
    EXPECT_EQ(NDTSQFile::pathFromTemplate("/a/plain.db", at), "/a/plain.db");
}

TEST_F(SQFileTest, AFreshFileRecordsOnlyTheVersionsOfSchemasThatWereMigrated) {
    auto file = NDTSQFile::open("/var/mobile/Library/Logs/abs-log-%t.sqlitedb");
    ASSERT_TRUE(file) << file.error().description();
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath((*file)->path())));
    // Version 1 equals the default for a schema without an entry: no migration, and no row in the
    // versions table.
    auto first = std::make_shared<Notes>(1);
    ASSERT_TRUE((*file)->addSchema(first));
    EXPECT_EQ(first->calls, std::vector<std::string>{"create"});
    EXPECT_EQ(rowsIn(**file, "_SQ_Versions"), 0u);

    // Shares the instance name "Notes" with the first schema, yet still migrates from 1, since
    // that one stored nothing. Afterwards 2 is recorded.
    auto second = std::make_shared<Notes>(2);
    ASSERT_TRUE((*file)->addSchema(second));
    EXPECT_EQ(second->calls, (std::vector<std::string>{"create", "migrate from 1"}));
    // A second store over the same table reads what the file wrote. The default 0 would reveal a
    // missing entry and -1 a failed read, so 2 can only be the stored version.
    auto versions = NDTSQKeyValueStore::create("_SQ_Versions");
    ASSERT_TRUE(versions);
    ASSERT_TRUE((*file)->addSchema(*versions));
    EXPECT_EQ((*versions)->getInteger("Notes", 0).value_or(-1), 2);

    auto memory = NDTSQFile::open(":memory:");
    ASSERT_TRUE(memory);
    EXPECT_EQ((*memory)->path(), ":memory:");
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath("/:memory:")));
}

TEST_F(SQFileTest, CursorsStopAtTheLastParameterAndColumnAndTransactionsRunInsideABlock) {
    auto file = NDTSQFile::open(":memory:");
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->executeSql("create table t (a text, b blob)"));
    std::optional<common::Error> bindError, fetchError;
    // Both start with a value, so the final check for none proves that the fetches ran and read
    // NULL.
    std::optional<std::string> text = "unset";
    std::optional<common::Bytes> blob = common::Bytes{1};
    ASSERT_TRUE((*file)->parseSql("insert into t (a, b) values (?, ?)", [&](NDTSQStatement& s) {
        EXPECT_TRUE((*file)->begin());
        EXPECT_TRUE(s.bindString(std::nullopt));
        EXPECT_TRUE(s.bindBlob(std::nullopt));
        // Two parameters are bound already. The refused third bind leaves them in place, and the
        // insert below still succeeds.
        if (auto more = s.bindInteger(3); !more) bindError = more.error();
        // Kept aside so that the block answers with the outcome of the insert and not with that of
        // the commit.
        const int step = s.step();
        EXPECT_TRUE((*file)->commit());
        return step;
    }));
    ASSERT_TRUE((*file)->parseSql("select a, b from t", [&](NDTSQStatement& s) {
        if (s.step() != kSQLiteRow) return 1;
        text = *s.fetchString();
        blob = *s.fetchBlob();
        if (auto past = s.fetchDouble(); !past) fetchError = past.error();
        return kSQLiteOK;
    }));
    ASSERT_TRUE(bindError && fetchError);
    EXPECT_EQ(nameOf(*bindError), "SQLBindError");
    EXPECT_EQ(bindError->localizedDescription(), "Index out of bounds");
    EXPECT_EQ(nameOf(*fetchError), "SQLFetchError");
    EXPECT_EQ(fetchError->localizedDescription(), "Column out of bounds");
    EXPECT_EQ(text, std::nullopt);
    EXPECT_EQ(blob, std::nullopt);
    // Outside a block the file's queue is not current.
    EXPECT_FALSE((*file)->begin());
}

TEST_F(SQFileTest, AKeyValueTableReadsDefaultsUntilWrittenAndKeepsOneRowPerKey) {
    auto file = NDTSQFile::open(":memory:");
    ASSERT_TRUE(file);
    auto store = NDTSQKeyValueStore::create("settings");
    ASSERT_TRUE(store);
    ASSERT_TRUE((*file)->addSchema(*store));
    auto& kv = **store;
    EXPECT_EQ(kv.getInteger("n", 4).value_or(0), 4);
    // The alternative of value_or() stands for a failed read and differs from the expected value,
    // so an error cannot pass for the default.
    EXPECT_EQ(kv.getString("s", "fallback").value_or(std::nullopt), "fallback");
    ASSERT_TRUE(kv.setInteger(7, "n"));
    EXPECT_EQ(kv.getInteger("n", 0).value_or(0), 7);
    // The stored integer is converted by SQLite on reading: 7 comes back as 7.0 and as "7".
    EXPECT_EQ(kv.getDouble("n", 0).value_or(0), 7.0);
    EXPECT_EQ(kv.getString("n", std::nullopt).value_or(std::nullopt), "7");
    ASSERT_TRUE(kv.setInteger(8, "n"));
    EXPECT_EQ(kv.getInteger("n", 0).value_or(0), 8);
    EXPECT_EQ(rowsIn(**file, "settings"), 1u);
    ASSERT_TRUE(kv.setString(std::nullopt, "s"));
    // A stored NULL is a value: the read gives none and not "fallback", which is for absent keys.
    // "error" would show a failed read.
    EXPECT_EQ(kv.getString("s", "fallback").value_or("error"), std::nullopt);
    // The leading zero byte would cut the data short if it were handled as a C string.
    ASSERT_TRUE(kv.setData(common::Bytes{0, 1, 2}, "d"));
    EXPECT_EQ(kv.getData("d", std::nullopt).value_or(std::nullopt), (common::Bytes{0, 1, 2}));

    // The name goes into SQL text: only a plain identifier is taken.
    for (const char* name : {"t; drop table settings", "", "1st", "a b", "x\"y"}) EXPECT_FALSE(NDTSQKeyValueStore::create(name)) << name;
}

TEST_F(SQFileTest, AFileThatSaysItIsGoneOrDamagedIsMadeAgainWithItsSchemasButABadStatementIsNot) {
    auto renamer = std::make_shared<Renamer>();
    auto file = NDTSQFile::open("/var/mobile/Library/Logs/first-%t.sqlitedb", renamer);
    ASSERT_TRUE(file);
    auto notes = std::make_shared<Notes>(1);
    ASSERT_TRUE((*file)->addSchema(notes));
    ASSERT_TRUE(notes->add("before"));

    // A statement the file cannot run, or a block's own error, fails as it is: the file stays.
    auto bad = (*file)->parseSql("select nothing from nowhere", [](NDTSQStatement& s) { return s.step(); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(nameOf(bad.error()), "NDTSQParse");
    EXPECT_FALSE((*file)->parseSql("select 1", [](NDTSQStatement&) { return 1; }));
    // Still just the question from open(): neither failure led to a bootstrap.
    EXPECT_EQ(renamer->asked, 1);

    // Read-only, I/O error, corrupt, not a database: made again, and run once more there.
    const std::string firstPath = (*file)->path();
    const struct {
        int code;
        const char* prefix;
    } cases[] = {{8, "second-"}, {10, "second-"}, {11, "second-"}, {26, "second-"}};
    int asked = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        int runs = 0;
        // The first run reports the code without stepping, so the real file is intact and only the
        // answer drives the replacement. The second run steps and gets a row, which needs the
        // notes table to exist in the file now open.
        ASSERT_TRUE((*file)->parseSql("select count(*) from notes", [&](NDTSQStatement& s) { return ++runs == 1 ? c.code : s.step(); }));
        EXPECT_EQ(runs, 2);
        // One more question per case, so the count goes from 2 to 5.
        EXPECT_EQ(renamer->asked, ++asked);
        EXPECT_TRUE((*file)->path().starts_with(std::string("/var/mobile/Library/Logs/") + c.prefix));
        EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath((*file)->path())));
        EXPECT_TRUE(notes->add("after"));
    }
    EXPECT_NE((*file)->path(), firstPath);
    // One "create" from addSchema() and one for each of the four replacements. Version 1 matches
    // the default each time, so no migration is among the calls.
    EXPECT_EQ(notes->calls.size(), 5u);
    // Failing again at once is no loop: the second outcome is the caller's.
    auto twice = (*file)->parseSql("select 1", [](NDTSQStatement&) { return 8; });
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().code(), 8);
}

}  // namespace
}  // namespace contactferryd::toolkit
