// The tracking database against its file: the schema steps, the life of tracked rows, the
// stash, and what a damaged file may hold.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tikloprefsyncd/YPSDatabase.h"
#include "daemons/tikloprefsyncd/YPSDeviceRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/sqlite/Database.h"

namespace tikloprefsyncd {
namespace {

constexpr const char* kFolder = "/var/mobile/Library/TikloPreferencesSync";
constexpr const char* kPath = "/var/mobile/Library/TikloPreferencesSync/database.db";

// Fixture giving each test a temporary device root with the daemon's folder already made, and a
// serial queue on which the database is used. A test reopens kPath as often as it likes, so state
// carries over between openings within one test.
class YPSDatabaseTest : public ::testing::Test {
protected:
    // The call returns an error only when creation fails, so a false result means the folder is
    // there. The database file is left for the test to create.
    void SetUp() override { ASSERT_FALSE(YPSDeviceRegistry::createDirectoryIfNeeded(kFolder)); }

    // Runs `body` on a queue of its own, as the daemon's work queue runs the database.
    template <class F>
    void onQueue(F&& body) {
        // The call waits for the body, so lambdas may capture locals by reference. A failed ASSERT
        // inside a body returns from that lambda only; the test goes on after onQueue.
        queue_.sync([&] { body(); });
    }
    // Reads one integer over a second, short-lived connection, past YPSDatabase. A failed prepare,
    // no row or a column that is not an integer gives -1, which no COUNT can return. It enters the
    // queue by itself, so tests call it outside their onQueue bodies.
    std::int64_t scalar(const std::string& sql) {
        std::int64_t out = -1;
        onQueue([&] {
            platform::sqlite::Database db(kPath, {});
            auto statement = db.prepare(sql);
            if (statement && statement->step().value_or(false)) out = statement->integer(0).value_or(-1);
        });
        return out;
    }
    // Collects the settings rows that belong to no message, which is what a nullopt identifier
    // selects, and keeps those whose cloud flag matches. Keys are merged per domain, so the result
    // is the same if the handler reports a domain more than once. Unlike scalar it does not enter
    // the queue; call it from inside onQueue.
    std::map<std::string, std::set<std::string>> pending(YPSDatabase& db, bool cloud) {
        std::map<std::string, std::set<std::string>> out;
        db.getSettingsSyncDataForMessage(std::nullopt, [&](const std::string& domain, const std::set<std::string>& keys, bool isCloud) {
            if (isCloud == cloud) out[domain].insert(keys.begin(), keys.end());
        });
        return out;
    }

    common::testing::TempDeviceRoot root_;
    platform::Queue queue_ = platform::Queue::serial("com.tamsor.tikloprefsync.test");
};

TEST_F(YPSDatabaseTest, ANewFileGetsEveryStepOnceAndAVersionThreeFileOnlyTheCloudColumn) {
    onQueue([] { ASSERT_TRUE(YPSDatabase::initWithPath(kPath)); });
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM meta"), 4);
    onQueue([] { ASSERT_TRUE(YPSDatabase::initWithPath(kPath)); });
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM meta"), 4) << "nothing runs a second time";

    // A version 3 file: its rows read back as not cloud-enabled.
    onQueue([] {
        platform::sqlite::Database db(kPath, {});
        // Turns the file back by one step: the newest meta row goes, so three remain, and the
        // column of the last step is dropped. The inserted row has a NULL messageID, which makes
        // it show up as pending after the next opening.
        ASSERT_TRUE(db.executeScript("DELETE FROM meta WHERE version = (SELECT MAX(version) FROM meta);"
                                     "ALTER TABLE sync_msgs DROP COLUMN cloudEnabled;"
                                     "INSERT INTO sync_msgs (domain, key, messageID) VALUES ('D', 'old', NULL);"));
    });
    onQueue([&] {
        auto db = YPSDatabase::initWithPath(kPath);
        ASSERT_TRUE(db);
        EXPECT_EQ(pending(*db, false), (std::map<std::string, std::set<std::string>>{{"D", {"old"}}}));
    });
    // Three rows were left and one step ran, so the count is back at four; rerunning the earlier
    // steps would have raised it further.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM meta"), 4);
}

TEST_F(YPSDatabaseTest, TrackedRowsFollowTheirLatestMessageThroughDeliveryAndFailure) {
    onQueue([&] {
        auto db = YPSDatabase::initWithPath(kPath);
        ASSERT_TRUE(db);
        db->sentSettingsSyncMessage("A", "D", {"k"}, false);
        db->sentSettingsSyncMessage("B", "D", {"k"}, true);  // the row now belongs to B
        db->messageWasPurged("A");                            // A carries nothing any more
        EXPECT_TRUE(pending(*db, false).empty());
        // Purging forgets the identifier even when no key row belonged to it any longer.
        EXPECT_FALSE(db->getMessageType("A"));
        db->messageWasPurged("B");
        // Purging releases a row instead of deleting it: k is pending again, on the cloud side
        // because its latest send, B, was a cloud one.
        EXPECT_EQ(pending(*db, true), (std::map<std::string, std::set<std::string>>{{"D", {"k"}}}));
        // C takes over the pending k, clearing its cloud flag, and adds j. Delivery then deletes
        // both rows, so neither side has anything left to resend.
        db->sentSettingsSyncMessage("C", "D", {"k", "j"}, false);
        db->messageWasDelivered("C");
        EXPECT_TRUE(pending(*db, false).empty() && pending(*db, true).empty());
        db->messageWasDelivered("unknown");  // an empty transaction

        // A duplicate identifier rolls the key rows back too.
        db->sentSettingsSyncMessage("E", "D", {"x"}, false);
        // Leaves x pending. F is then recorded with y, so the second F, carrying x, collides on
        // the identifier. If the key rows were not rolled back with it, x would belong to F and be
        // missing from the pending set; y is absent from that set because the first F still holds
        // it.
        db->messageWasPurged("E");
        db->sentSettingsSyncMessage("F", "D", {"y"}, false);
        db->sentSettingsSyncMessage("F", "D", {"x"}, false);
        EXPECT_EQ(pending(*db, false), (std::map<std::string, std::set<std::string>>{{"D", {"x"}}}));

        // Backups without a container are stored under the empty text and handed back absent.
        db->sentSettingsBackupMessage(std::nullopt, std::nullopt, "D", {"b"});
        // A starting value the handler has to overwrite: if the handler never ran, the text would
        // remain and the check below would fail.
        std::optional<std::string> container = "unset";
        db->getSettingsBackupDataForMessage(std::nullopt, [&](const auto& c, const std::string&, const auto&) { container = c; });
        EXPECT_FALSE(container);
        // An absent container has to match the stored empty text here too, or the row would
        // survive and be counted below.
        db->untrackSettingsBackupMessageForContainer(std::nullopt, "D", {"b"});
        std::size_t backups = 0;
        db->getSettingsBackupDataForMessage(std::nullopt, [&](const auto&, const std::string&, const auto&) { ++backups; });
        EXPECT_EQ(backups, 0u);
    });
}

TEST_F(YPSDatabaseTest, TheStashKeepsTheLatestValueOfAKeyAndOutlivesAPurge) {
    onQueue([&] {
        auto db = YPSDatabase::initWithPath(kPath);
        ASSERT_TRUE(db);
        db->stashSettingsSyncData(common::Bytes{1}, "D", "k", false, 1.0);
        // The same domain and key as the line before, so every stored field is replaced: one row
        // remains, two-way, with time 2.0. The empty bytes read back as an absent value.
        db->stashSettingsSyncData(common::Bytes{}, "D", "k", true, 2.0);
        db->sentFileBackupMessage("M", "/var/f");
        db->purgePendingOutgoingMessages();
        std::vector<std::tuple<std::string, std::optional<common::Bytes>, bool, double>> rows;
        db->getStashedSettingsSyncDataWithHandler([&](const std::string&, const std::string& key, const auto& value, bool twoWay, double t) {
            rows.emplace_back(key, value, twoWay, t);
        });
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], std::make_tuple(std::string("k"), std::optional<common::Bytes>(), true, 2.0));
        std::size_t files = 0;
        // Counts file rows without a message. Zero means the purge did not leave /var/f waiting to
        // be sent again.
        db->getFileBackupDataForMessage(std::nullopt, [&](const std::string&) { ++files; });
        EXPECT_EQ(files, 0u);
        // The stash has a flush of its own, since the purge above leaves it alone.
        db->flushStashedSettingsSyncData();
        rows.clear();
        db->getStashedSettingsSyncDataWithHandler([&](const std::string&, const std::string& key, const auto& value, bool twoWay, double t) {
            rows.emplace_back(key, value, twoWay, t);
        });
        EXPECT_TRUE(rows.empty());
    });
}

TEST_F(YPSDatabaseTest, AKindOutsideTheThreeIsDroppedAndNeverActedOn) {
    onQueue([&] {
        auto db = YPSDatabase::initWithPath(kPath);
        ASSERT_TRUE(db);
        db->sentSettingsSyncMessage("M", "D", {"k"}, false);
        {
            // A second connection changes the row behind the open database, and the inner scope
            // closes it before that database is used again.
            platform::sqlite::Database raw(kPath, {});
            ASSERT_TRUE(raw.execute("UPDATE msgs_type SET type = 7 WHERE messageID = 'M'"));
        }
        // Type 7 tells the delivery nothing about which rows to clear, so k must not be deleted as
        // a delivered settings key. Looking the row up by M still finds it, although M has no type
        // to report.
        db->messageWasDelivered("M");
        EXPECT_FALSE(db->getMessageType("M"));
        std::size_t rows = 0;
        db->getSettingsSyncDataForMessage("M", [&](const std::string&, const auto&, bool) { ++rows; });
        EXPECT_EQ(rows, 1u) << "the key row stays with its message";
    });
}

TEST_F(YPSDatabaseTest, AKillInsideAWriteLeavesTheEarlierPendingRowsAndNoneOfTheBatch) {
    // The snapshot gets a path of its own so that it can be opened as a separate database while
    // the first one finishes normally.
    const std::string killed = "/var/mobile/Library/Killed/database.db";
    onQueue([&] {
        auto db = YPSDatabase::initWithPath(kPath);
        ASSERT_TRUE(db);
        // Committed before the hook is set, so this is the state the snapshot must come back to.
        db->sentSettingsSyncMessage(std::nullopt, "D", {"pending"}, false);
        // The files as a kill inside the next transaction leaves them: copied before its commit.
        db->setInsideWriteForTesting([&] {
            std::filesystem::create_directories(common::fs::hostPath(killed).parent_path());
            // The main file is not enough: uncommitted or not yet merged pages may sit in the
            // write-ahead log or rollback journal. Which of these exists depends on the journal
            // mode, so a failed copy goes into ec and is passed over.
            for (const char* suffix : {"", "-wal", "-journal"}) {
                std::error_code ec;
                std::filesystem::copy_file(common::fs::hostPath(std::string(kPath) + suffix),
                                           common::fs::hostPath(killed + suffix), std::filesystem::copy_options::overwrite_existing, ec);
            }
        });
        // The hook fires during this call. The batch would move the pending key to M and add a and
        // b, so a half-applied write would show either as a lost pending row or as a known M.
        db->sentSettingsSyncMessage("M", "D", {"pending", "a", "b"}, false);
    });
    onQueue([&] {
        // Opening the copy lets SQLite recover it: frames without a commit are ignored, and a hot
        // journal is rolled back.
        auto db = YPSDatabase::initWithPath(killed);
        ASSERT_TRUE(db);
        EXPECT_EQ(pending(*db, false), (std::map<std::string, std::set<std::string>>{{"D", {"pending"}}}));
        EXPECT_FALSE(db->getMessageType("M"));
        platform::sqlite::Database raw(killed, {});
        auto check = raw.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check && check->step().value_or(false));
        EXPECT_EQ(check->text(0).value_or(""), "ok");
    });
}

}  // namespace
}  // namespace tikloprefsyncd
