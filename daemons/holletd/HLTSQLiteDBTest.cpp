/*
 * Exercises the store against a database file under the test's directory tree. The tests write
 * through addCodeSigningEntry and read back by identifier, by parent or child, or by enumeration,
 * then compare entries, error numbers or the skipped-rows flag. Store calls run through on(), on
 * the same queue the connection was opened with. SetUp opens the store and TearDown closes it on
 * that queue before the base class cleans up.
 */
#include "daemons/holletd/HLTSQLiteDB.h"

#include <gmock/gmock.h>

#include "daemons/holletd/HLTCodeSigningEntry.h"
#include "libs/holletcontainer/HLTContainerTestSupport.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "platform/sqlite/Database.h"

namespace hollet {
namespace {

using common::Value;

constexpr const char* kDirectory = "/private/var/root/Library/Hollet";

// `right` becomes the single entitlement, so an entry read back shows which write it came from.
// Children stay unset when none are given, to match how the store returns a childless record.
HLTCodeSigningEntry entry(const char* right, std::vector<std::string> children = {}) {
    HLTCodeSigningEntry e(common::Dictionary{{"com.tamsor.Hollet.Entitlements", common::Dictionary{{right, Value(true)}}}}, 2);
    if (!children.empty()) e.childBundleIdentifiers = std::move(children);
    e.registeredByCaller = true;
    return e;
}

class HLTSQLiteDBTest : public testing::ContainerLibraryTest {
protected:
    void SetUp() override {
        ContainerLibraryTest::SetUp();
        std::filesystem::create_directories(host(kDirectory));
        db_ = HLTSQLiteDB::open(kDirectory, queue_);
        ASSERT_TRUE(db_);
    }
    void TearDown() override {
        queue_.sync([&] { db_.reset(); });
        ContainerLibraryTest::TearDown();
    }
    // Hands back the call's own result, so a test can step onto the queue in the middle of an
    // expression.
    template <class F>
    auto on(F&& f) {
        return queue_.syncValue(std::forward<F>(f));
    }

    platform::Queue queue_ = platform::Queue::serial("test.codesigning");
    std::unique_ptr<HLTSQLiteDB> db_;
};

TEST_F(HLTSQLiteDBTest, RecordsWithInfoAndChildrenRoundTripAndAreReplacedInPlace) {
    ASSERT_TRUE(on([&] { return db_->addCodeSigningEntry(entry("a", {"com.example.app.widget"}), "com.example.app"); }));
    auto read = on([&] { return db_->codeSigningEntryWithIdentifier("com.example.app"); });
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(*read, entry("a", {"com.example.app.widget"}));
    EXPECT_EQ(on([&] { return db_->parentIdentifierForChildIdentifier("com.example.app.widget"); }).value_or(""), "com.example.app");

    // Added again: new info, and the children listed now join those attached before.
    ASSERT_TRUE(on([&] { return db_->addCodeSigningEntry(entry("b", {"com.example.app.intents"}), "com.example.app"); }));
    read = on([&] { return db_->codeSigningEntryWithIdentifier("com.example.app"); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->entitlements()->count("b"), 1u);
    auto children = on([&] { return db_->childIdentifiersForParentIdentifier("com.example.app"); });
    ASSERT_TRUE(children);
    // The query promises no order, hence the unordered match.
    EXPECT_THAT(*children, ::testing::UnorderedElementsAre("com.example.app.widget", "com.example.app.intents"));

    ASSERT_TRUE(on([&] { return db_->invalidateCodeSigningWithIdentifier("com.example.app"); }));
    // Marking a record invalid keeps it readable; only the flag changes.
    EXPECT_TRUE(on([&] { return db_->codeSigningEntryWithIdentifier("com.example.app"); })->invalid);
    ASSERT_TRUE(on([&] { return db_->deleteCodeSigningEntryWithIdentifier("com.example.app"); }));
    // The children went with their parent.
    EXPECT_FALSE(on([&] { return db_->parentIdentifierForChildIdentifier("com.example.app.widget"); }));
    auto gone = on([&] { return db_->codeSigningEntryWithIdentifier("com.example.app"); });
    ASSERT_FALSE(gone);
    EXPECT_EQ(errorNumber(gone.error()), 67u);
    auto again = on([&] { return db_->deleteCodeSigningEntryWithIdentifier("com.example.app"); });
    ASSERT_FALSE(again);
    // The outer error is a plain database failure; the wrong row count, 0 instead of 1, lies
    // beneath it.
    EXPECT_EQ(errorNumber(again.error()), 66u);
}

TEST_F(HLTSQLiteDBTest, IdentifiersAreDataNeverStatementText) {
    // Spliced into a statement, this text would end the string literal and drop the table. The
    // second add and both reads show that the table is still there and that the text was kept as a
    // plain key.
    const std::string hostile = "x'); DROP TABLE code_signing_info; --";
    ASSERT_TRUE(on([&] { return db_->addCodeSigningEntry(entry("a"), hostile); }));
    ASSERT_TRUE(on([&] { return db_->addCodeSigningEntry(entry("b"), "com.example.other"); }));
    EXPECT_TRUE(on([&] { return db_->codeSigningEntryWithIdentifier(hostile); }));
    EXPECT_TRUE(on([&] { return db_->codeSigningEntryWithIdentifier("com.example.other"); }));
}

TEST_F(HLTSQLiteDBTest, AnEnumerationSaysWhenItLeftRowsOut) {
    ASSERT_TRUE(on([&] { return db_->addCodeSigningEntry(entry("a"), "com.example.good"); }));
    auto enumerate = [&] {
        std::vector<std::string> seen;
        auto result = on([&] {
            return db_->enumerateIdentifiersAndCodeSigningInfoUsingBlock([&](const std::string& id, const HLTCodeSigningEntry&) { seen.push_back(id); });
        });
        return std::pair{seen, result.skippedRows};
    };
    EXPECT_EQ(enumerate(), (std::pair{std::vector<std::string>{"com.example.good"}, false}));
    // Another writer's row whose info is not a property list.
    queue_.sync([&] { db_.reset(); });
    {
        // The store had to be closed first, since it holds the file exclusively. The new record
        // takes the column defaults of 0 for its flags; its three data bytes do not parse as a
        // property list, so entryFromRow refuses the row.
        platform::sqlite::Database raw(std::string(kDirectory) + "/containers.sqlite3", {});
        ASSERT_TRUE(raw.execute("INSERT INTO code_signing_info (code_signing_id_text) VALUES (?)", std::string("com.example.bad")));
        ASSERT_TRUE(raw.execute("INSERT INTO code_signing_data (cs_info_id, data) SELECT id, ? FROM code_signing_info WHERE code_signing_id_text = ?",
                                common::Bytes{1, 2, 3}, std::string("com.example.bad")));
    }
    // Opening again runs the schema over the existing tables and leaves their rows in place.
    db_ = HLTSQLiteDB::open(kDirectory, queue_);
    ASSERT_TRUE(db_);
    // The good record still comes through, and the flag alone tells that another was left out.
    EXPECT_EQ(enumerate(), (std::pair{std::vector<std::string>{"com.example.good"}, true}));
}

}  // namespace
}  // namespace hollet
