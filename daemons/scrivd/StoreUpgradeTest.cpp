/*
 * Runs the store's start-up on a temporary device root and checks what is left on disk. Each test
 * lays out a version file and perhaps some store files, calls start(), and then reads back the
 * version file, the timesync folder and, in the upgrade test, modes and protection attributes. The
 * trace files are hand-made header chunks with just the fields that the rebuild reads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/scrivd/Store.h"
#include "daemons/scrivd/StoreUpgrade.h"
#include "daemons/scrivd/test/TimesyncFiles.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace scrivd {
namespace {

namespace fs = std::filesystem;

// A header chunk of a boot, as a trace file of that boot starts.
std::vector<std::uint8_t> headerChunk(std::uint8_t boot, std::int64_t seconds, std::uint64_t continuous) {
    // 224 bytes are the 16-byte head plus a payload of 208, so a second chunk can be appended
    // without padding. On a little-endian host h[1] = 0x10 makes the tag 0x1000. The timebase is
    // 1/1, which makes one tick one nanosecond, and the uuid is `boot` repeated 16 times.
    std::vector<std::uint8_t> h(224, 0);
    h[1] = 0x10, h[8] = 208;
    h[16] = 1, h[20] = 1;
    std::memcpy(&h[32], &seconds, 8);
    std::memcpy(&h[64], &continuous, 8);
    std::memset(&h[144], boot, 16);
    return h;
}

class StoreUpgrade : public ::testing::Test {
protected:
    fs::path store() const { return root_.path() / "private/var/db/diagnostics"; }
    // The default mode 0600 differs from the 0644 that step 4 sets, so the mode check cannot pass
    // without the upgrade.
    void write(const fs::path& relative, const std::vector<std::uint8_t>& bytes, fs::perms perms = fs::perms(0600)) {
        const fs::path path = store() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        fs::permissions(path, perms);
    }
    void writeVersion(const common::Value& version) {
        fs::create_directories(store());
        const auto bytes = *common::plist::writeXml(version);
        std::ofstream(store() / "version.plist", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    common::Value versionFile() const { return *common::plist::readFile(store() / "version.plist"); }
    // The order follows the daemon's: the queue must exist before the blocks are put on it, and
    // initialization brings the version file up to date before the first-unlock work reads it. The
    // empty block at the end waits for what that work queued.
    void start() {
        fs::create_directories(store() / "timesync");  // made by the daemon before the store starts
        createStoreQueue();
        storeQueue().sync([] { storeInitialize(); });
        storeQueue().sync([] { storeFirstUnlock(); });
        storeQueue().sync([] {});  // the pending tasks it queued
    }
    void TearDown() override { storeResetForTesting(); }
    common::testing::TempDeviceRoot root_;
};

TEST_F(StoreUpgrade, AVersionThreeStoreIsBroughtToSevenAndItsTimesyncRebuilt) {
    common::Value version{common::Dictionary{}};
    version.set("Version", 3);
    writeVersion(version);
    write("timesync/00000000000000a0.timesync", {1, 2, 3});
    write("uuid.purged.0.txt", {'x'});
    write("logdata.statistics.0.txt", {'s'});
    // Two files of an earlier boot (the second header twice at one time), one of this boot.
    auto first = headerChunk(0xA1, 1000, 50);
    write("Persist/0000000000000001.tracev3", first);
    auto second = headerChunk(0xA1, 900, 20);
    const auto again = headerChunk(0xA1, 1100, 50);
    second.insert(second.end(), again.begin(), again.end());
    write("Special/0000000000000001.tracev3", second);
    std::vector<std::uint8_t> current = headerChunk(0, 5000, 7);
    // With the running boot's own uuid this header has to be left out; otherwise the file would
    // hold a second boot record and one more sync record.
    std::memcpy(&current[144], platform::traceruntime::bootUuid().bytes().data(), 16);
    write("Signpost/0000000000000001.tracev3", current);
    start();

    const common::Value v = versionFile();
    EXPECT_EQ(v.int64At("Version"), 7);
    EXPECT_TRUE(v.stringAt("Identifier"));
    // The marker added in step 3 is gone again, and as it was the sole entry the whole key is
    // erased with it.
    EXPECT_FALSE(v.contains("Pending"));
    EXPECT_FALSE(fs::exists(store() / "timesync/00000000000000a0.timesync"));
    EXPECT_FALSE(fs::exists(store() / "uuid.purged.0.txt"));
    EXPECT_EQ(fs::status(store() / "Persist/0000000000000001.tracev3").permissions(), fs::perms(0644));
    char cls = 0;
    ASSERT_EQ(::getxattr((store() / "Persist/0000000000000001.tracev3").c_str(), "user.wrist.protection-class", &cls, 1), 1);
    // This is the class storeFirstUnlock gives to .tracev3 files, UntilFirstUnlock.
    EXPECT_EQ(cls, '3');

    // One boot record, then its sync records in continuous order, one per distinct time.
    const auto records = testing::timesyncRecords(store() / "timesync/0000000000000001.timesync");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, 0xBBB0);
    EXPECT_EQ(records[0].bootUuid[0], 0xA1);
    EXPECT_EQ(records[1].kind, 0x7354);
    EXPECT_EQ(records[1].continuous, 20u);
    EXPECT_EQ(records[1].wall, 900'000'000'000u);
    EXPECT_EQ(records[2].continuous, 50u);
}

// No trace files means no entries: the rebuild creates its file, finds it empty and unlinks it,
// yet still clears the pending task.
TEST_F(StoreUpgrade, AStoreWithNothingEarlierLeavesNoRebuiltFile) {
    common::Value version{common::Dictionary{}};
    version.set("Version", 3);
    writeVersion(version);
    start();
    EXPECT_FALSE(fs::exists(store() / "timesync/0000000000000001.timesync"));
    EXPECT_FALSE(versionFile().contains("Pending"));
}

// An unreadable version file on a store of the current layout upgrades nothing: its timesync
// files stay.
TEST_F(StoreUpgrade, AnUnreadableVersionFileOnTheCurrentLayoutDeletesNothing) {
    // With the timesync folder these four complete the layout storeInferVersion looks for. Were
    // one absent it would answer 0, and step 3 would delete the file written below.
    for (const char* book : {"Persist", "Special", "Signpost", "HighVolume"}) fs::create_directories(store() / book);
    write("timesync/0000000000000002.timesync", {1, 2, 3});
    std::ofstream(store() / "version.plist") << "not a property list";
    start();
    EXPECT_TRUE(fs::exists(store() / "timesync/0000000000000002.timesync"));
    EXPECT_EQ(versionFile().int64At("Version"), 7);
}

}  // namespace
}  // namespace scrivd
