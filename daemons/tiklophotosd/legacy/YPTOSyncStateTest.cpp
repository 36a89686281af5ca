/*
 * Checks the order and bookkeeping of downloads, the archive round trip, the count of assets that
 * fit, and when the state reaches the disk. The tests that touch files or preferences first set up
 * a temporary device root. The state object is shared by the whole process, so its test relies on
 * reading from disk to replace what is in memory.
 */
#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklophotosd/legacy/YPTOSyncState.h"
#include "daemons/tiklophotosd/utilities/YPTOPairingListener.h"
#include "platform/purgeable/Purgeable.h"

namespace tiklophotosd {
namespace {

// Only the last byte varies, so equal numbers give equal UUIDs and different numbers different
// ones.
common::Uuid item(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return common::Uuid(bytes);
}

TEST(YPTOSyncProgressTest, DownloadsAreHandedOutInOrderOnceAndAgainAfterAFailure) {
    YPTOSyncProgress progress({item(1), item(2), item(3)});
    EXPECT_EQ(progress.nextAssetToDownload(), item(1));
    EXPECT_EQ(progress.nextAssetToDownload(), item(2));
    // Leaves only 1 handed out. The next search starts from the front again, so 2 comes back
    // before 3 has had its turn.
    progress.didFailToDownloadAsset(item(2));
    EXPECT_EQ(progress.pendingDownloadCount(), 1u);
    EXPECT_EQ(progress.nextAssetToDownload(), item(2));
    EXPECT_EQ(progress.nextAssetToDownload(), item(3));
    EXPECT_FALSE(progress.nextAssetToDownload());
    EXPECT_TRUE(progress.didDownloadAsset(item(2), 100));
    EXPECT_FALSE(progress.didDownloadAsset(item(2), 100));  // once only
    EXPECT_FALSE(progress.didDownloadAsset(item(9), 100));
    // Only the first of the three reports counts: 100 bytes, with 1 and 3 remaining, while the
    // total stays at 3.
    EXPECT_EQ(progress.bytesDownloaded(), 100u);
    EXPECT_EQ(progress.remainingDownloadCount(), 2u);
    EXPECT_EQ(progress.totalDownloadCount(), 3u);
    EXPECT_TRUE(YPTOSyncProgress::needingFullSync().needsFullSync());
}

TEST(YPTOSyncProgressTest, TheArchiveKeepsOrderFlagsAndFiguresAndNoPendingItem) {
    common::testing::TempDeviceRoot root;
    std::filesystem::create_directories(common::fs::hostPath(YPTOSyncProgressPath()).parent_path());
    // Deliberately not in sorted order, so an archive that sorted its items would fail the
    // comparisons below.
    YPTOSyncProgress progress({item(3), item(1), item(2)});
    progress.setExpectedLibrarySize(42);
    ASSERT_TRUE(progress.nextAssetToDownload());
    ASSERT_TRUE(progress.didDownloadAsset(item(3), 7));
    // Item 3 is done, so this hands out 1. After reading back, 1 is still among the remaining
    // items but no longer counted as handed out.
    ASSERT_TRUE(progress.nextAssetToDownload());  // pending, not archived
    auto written = writeSyncProgress(progress);
    ASSERT_TRUE(written) << written.error().description();
    auto read = readSyncProgress();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->originalDownloads(), (std::vector<common::Uuid>{item(3), item(1), item(2)}));
    EXPECT_EQ(read->remainingDownloads(), (std::vector<common::Uuid>{item(1), item(2)}));
    EXPECT_EQ(read->pendingDownloadCount(), 0u);
    EXPECT_EQ(read->expectedLibrarySize(), 42u);
    EXPECT_EQ(read->bytesDownloaded(), 7u);
    EXPECT_DOUBLE_EQ(read->syncStart(), progress.syncStart());
    EXPECT_FALSE(read->needsFullSync());
}

TEST(YPTOSyncStateTest, AssetsThatFitFollowTheSpaceOrTheFakePreference) {
    common::testing::TempDeviceRoot root;
    struct Case {
        std::uint64_t freeBytes;
        std::int64_t fit;
    };
    // 219999 is one byte short of a single asset, and 440000 is exactly two.
    for (const Case& c : {Case{219999, 0}, Case{440000, 2}, Case{0, 0}}) {
        ASSERT_TRUE(platform::purgeable::PurgeableForTesting::setFreeBytes(c.freeBytes));
        EXPECT_EQ(YPTOSpaceAvailableForAssets(), c.fit) << c.freeBytes;
    }
    auto preferences = common::prefs::Preferences::forDomain(kTikloPhotosPreferencesDomain);
    ASSERT_TRUE(preferences);
    ASSERT_TRUE(preferences->setValue("FakeSpaceAvailable", 0));
    // This much space would fit 4545 assets, so a result of 0 can only come from the preference.
    ASSERT_TRUE(platform::purgeable::PurgeableForTesting::setFreeBytes(1'000'000'000));
    EXPECT_EQ(YPTOSpaceAvailableForAssets(), 0);
    ASSERT_TRUE(preferences->setValue("FakeSpaceAvailable", 3));
    EXPECT_EQ(YPTOSpaceAvailableForAssets(), 3);
}

TEST(YPTOSyncStateTest, TheStateIsWrittenOnlyWhenAskedAndAMissingFileReadsEmpty) {
    common::testing::TempDeviceRoot root;
    auto& state = YPTOSyncState::sharedState();
    state.setObject(true, kFlickraSyncScheduledKey);
    state.readFromDisk();  // nothing was written
    EXPECT_FALSE(state.objectForKey(kFlickraSyncScheduledKey));
    state.setObject(true, kFlickraSyncScheduledKey);
    state.writeToDisk();
    // Removed in memory only, so the read that follows brings the value back from the file.
    state.removeObjectForKey(kFlickraSyncScheduledKey);
    state.readFromDisk();
    EXPECT_EQ(state.objectForKey(kFlickraSyncScheduledKey), common::Value(true));
    std::filesystem::remove(common::fs::hostPath(YPTOSyncCacheDirectory() + "/state"));
    state.readFromDisk();
    EXPECT_FALSE(state.objectForKey(kFlickraSyncScheduledKey));
}

}  // namespace
}  // namespace tiklophotosd
