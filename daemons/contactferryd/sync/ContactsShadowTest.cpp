// The contacts shadow in a fresh device root: upserts keep one row per contact, the walks and
// their progress, mark and sweep, lookups, the idle close on the uptime clock and the path
// looked up again at the next opening, a private
// database while there is no pairing.

#include "daemons/contactferryd/sync/ContactsShadow.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/testkit/Processes.h"

namespace contactferryd {
namespace {

// Exercises the shadow on database files in a temporary device root and moves time by advancing
// the device clocks instead of waiting. Writes and lookups are only queued, so the tests use all()
// both to read the rows and to wait for what was queued before it. The shadow's path provider
// reads path_, so a test changes the pairing by assigning that field. advanceClocks() adds to the
// advance already set: steps of 59, 59 and 2 seconds make 120.
void advanceClocks(std::chrono::seconds by) {
    const platform::DeviceClockAdvance now = platform::deviceClockAdvance();
    platform::setDeviceClockAdvance({.continuous = now.continuous + by, .uptime = now.uptime + by});
}

class ContactsShadowTest : public ::testing::Test {
protected:
    // SQLite creates a missing database file but not its folder, so the folders of both pairings
    // are made beforehand.
    void SetUp() override {
        std::filesystem::create_directories(common::fs::hostPath("/var/mobile/one"));
        std::filesystem::create_directories(common::fs::hostPath("/var/mobile/two"));
    }
    // Goes through forEach(), which waits, so everything queued earlier has run when it returns.
    // It also counts as a use and starts the idle minute again.
    std::vector<std::pair<std::string, double>> all() {
        std::vector<std::pair<std::string, double>> rows;
        shadow_.forEach([&](const ABSContactsPortableKey& key, double progress) {
            rows.emplace_back(key.guid(), progress);
            return false;
        });
        return rows;
    }
    // The completion writes to locals of this function from the shadow's queue, so the function
    // must not return before it ran.
    std::shared_ptr<ABSContactsDiffObject> lookup(const std::string& guid) {
        std::shared_ptr<ABSContactsDiffObject> found;
        bool called = false;
        shadow_.getSyncObjectForDiffKey(ABSContactsPortableKey(guid), [&](std::shared_ptr<ABSContactsDiffObject> row) {
            found = std::move(row);
            called = true;
        });
        all();  // the walk runs after the lookup on the same queue
        EXPECT_TRUE(called);
        return found;
    }

    // The order of these fields matters: the shadow's provider reads path_, and members are
    // destroyed in reverse, so the shadow is gone before path_ and the device root are.
    common::testing::TempDeviceRoot root_;
    std::optional<std::string> path_ = "/var/mobile/one/ABSABShadow.db";
    ABSContactsShadow shadow_{[this] { return path_; }};
};

TEST_F(ContactsShadowTest, RowsAreUpsertedWalkedWithProgressAndLookedUp) {
    EXPECT_TRUE(all().empty());
    bool swept = false;
    shadow_.sweepUnmarked([&](const ABSContactsPortableKey&, double) { swept = true; });
    EXPECT_FALSE(swept);

    // 2^63 + 5 does not fit a signed 64-bit column value, so reading it back unchanged checks the
    // casts in both directions.
    const std::uint64_t big = (std::uint64_t{1} << 63) + 5;
    shadow_.addObject(ABSContactsDiffObject(ABSContactsPortableKey("A"), 1));
    shadow_.updateRecord("B", 1700000000.9);
    shadow_.replaceObject(ABSContactsDiffObject(ABSContactsPortableKey("C"), big));
    // The second write of A replaces its hash 1 with 2 and adds no row, so four writes leave three
    // rows.
    shadow_.addObject(ABSContactsDiffObject(ABSContactsPortableKey("A"), 2));
    auto rows = all();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_DOUBLE_EQ(rows[0].second, 1.0 / 3);
    EXPECT_DOUBLE_EQ(rows[1].second, 2.0 / 3);
    EXPECT_DOUBLE_EQ(rows[2].second, 1.0);
    EXPECT_EQ(lookup("A")->hashVal(), 2u);
    EXPECT_EQ(lookup("B")->hashVal(), 1700000000u);
    EXPECT_EQ(lookup("C")->hashVal(), big);
    EXPECT_EQ(lookup("C")->portableKey().guid(), "C");
    EXPECT_FALSE(lookup("D"));

    int visits = 0;
    // Answering true at the first row ends the walk, although three rows exist.
    shadow_.forEach([&](const ABSContactsPortableKey&, double) { return ++visits > 0; });
    EXPECT_EQ(visits, 1);

    // Deletion goes by guid alone; the hash 0 differs from the stored one and plays no part.
    shadow_.deleteObject(ABSContactsDiffObject(ABSContactsPortableKey("B"), 0));
    EXPECT_EQ(all().size(), 2u);
    shadow_.deleteAll();
    EXPECT_TRUE(all().empty());
    EXPECT_FALSE(lookup("A"));
}

TEST_F(ContactsShadowTest, TheSweepVisitsEveryRowNotMarkedSinceTheMarksWereCleared) {
    for (const char* guid : {"A", "B", "C"}) shadow_.addObject(ABSContactsDiffObject(ABSContactsPortableKey(guid), 1));
    shadow_.clearMarks();
    shadow_.setMark("A");
    shadow_.setMark("C");
    std::vector<std::string> unmarked;
    // What the block queues (a delete of the row) runs after the sweep.
    shadow_.sweepUnmarked([&](const ABSContactsPortableKey& key, double progress) {
        unmarked.push_back(key.guid());
        // Progress is measured against the unmarked rows only: B is the one row of one, so it
        // reports 1.0 and not 1/3.
        EXPECT_DOUBLE_EQ(progress, 1.0);
        // The delete waits behind the running sweep, and all() below waits behind the delete, so
        // two rows are left to count.
        shadow_.deleteObject(ABSContactsDiffObject(key, 0));
    });
    EXPECT_EQ(unmarked, std::vector<std::string>{"B"});
    EXPECT_EQ(all().size(), 2u);
}

TEST_F(ContactsShadowTest, TheFileClosesAMinuteAfterItsLastUseAndReopensWhereThePairingNowKeepsIt) {
    shadow_.addObject(ABSContactsDiffObject(ABSContactsPortableKey("A"), 1));
    all();
    EXPECT_TRUE(shadow_.isOpenForTesting());
    advanceClocks(std::chrono::seconds(59));
    all();
    // That use started the minute again.
    advanceClocks(std::chrono::seconds(59));
    // 118 seconds have passed since the first use but only 59 since the last one, so the file must
    // still be open.
    EXPECT_TRUE(shadow_.isOpenForTesting());
    common::log::Capture capture;
    advanceClocks(std::chrono::seconds(2));
    // The 2 seconds bring the idle time to 61. The timer's handler runs on the shadow's queue,
    // hence the polling, and the question itself does not count as a use.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !shadow_.isOpenForTesting(); }));
    EXPECT_TRUE(capture.contains("shadow idleTimer fired on instance <"));

    // Another pairing: the next opening uses its file; the rows stay in the first.
    path_ = "/var/mobile/two/ABSABShadow.db";
    EXPECT_TRUE(all().empty());
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath("/var/mobile/two/ABSABShadow.db")));
    path_ = "/var/mobile/one/ABSABShadow.db";
    // The second file has to close before the first path is looked up again; an open database
    // would go on being used.
    advanceClocks(std::chrono::seconds(61));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !shadow_.isOpenForTesting(); }));
    EXPECT_EQ(all().size(), 1u);
}

TEST_F(ContactsShadowTest, WithoutAPairingTheRowsLiveInAPrivateDatabaseUntilTheIdleClose) {
    path_ = std::nullopt;
    shadow_.addObject(ABSContactsDiffObject(ABSContactsPortableKey("A"), 7));
    ASSERT_EQ(all().size(), 1u);
    ASSERT_TRUE(lookup("A"));
    EXPECT_EQ(lookup("A")->hashVal(), 7u);
    // Closing an in-memory SQLite database discards its content, so the row with hash 7 is gone at
    // the next opening.
    advanceClocks(std::chrono::seconds(61));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !shadow_.isOpenForTesting(); }));
    EXPECT_TRUE(all().empty());
    // Nothing of that period reached a pairing's file.
    path_ = "/var/mobile/one/ABSABShadow.db";
    EXPECT_TRUE(all().empty());
}

}  // namespace
}  // namespace contactferryd
