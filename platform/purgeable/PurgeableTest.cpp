/*
 * Checks the space figures, the volume identity and the information form of the callbacks, with a
 * temporary device root for each test. The space test scripts the record step by step, so its
 * later checks depend on the values set before them. The callback test registers and asks within
 * one process, which makes the counters it captured visible to its own checks.
 */
#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/purgeable/Purgeable.h"
#include "platform/purgeable/PurgeableCallbacks.h"

#include <atomic>
#include <filesystem>

#include "common/fs/DeviceRoot.h"

namespace platform::purgeable {
namespace {

TEST(PurgeableTest, SpaceIsTheVolumesFreeSpacePlusThePurgeableAmount) {
    common::testing::TempDeviceRoot root;
    EXPECT_TRUE(SarnexCacheable());
    EXPECT_GT(SarnexCurrentCacheableSpace(), 0u);  // the real volume beneath the root

    ASSERT_TRUE(PurgeableForTesting::setFreeBytes(1000));
    ASSERT_TRUE(PurgeableForTesting::setPurgeableBytes(234));
    EXPECT_EQ(SarnexCurrentCacheableSpace(), 1234u);
    // The free bytes are still the scripted 1000, so a plain sum would wrap around to 999.
    ASSERT_TRUE(PurgeableForTesting::setPurgeableBytes(UINT64_MAX));
    EXPECT_EQ(SarnexCurrentCacheableSpace(), UINT64_MAX);  // saturates instead of wrapping

    ASSERT_TRUE(PurgeableForTesting::setUnavailable(true));
    EXPECT_FALSE(SarnexCacheable());
    ASSERT_TRUE(PurgeableForTesting::setUnavailable(false));
    EXPECT_TRUE(SarnexCacheable());
    // Removes the scripted figure, so the real volume counts again.
    ASSERT_TRUE(PurgeableForTesting::setFreeBytes(std::nullopt));
    ASSERT_TRUE(PurgeableForTesting::setPurgeableBytes(0));
    // The bound tells the two sources apart: had the scripted 1000 stayed, the result would be
    // 1000 and the check would fail.
    EXPECT_GT(SarnexCurrentCacheableSpace(), 1234u);
}

TEST(PurgeableTest, VolumeIdentityTellsPathsOfOneVolumeAndNoneForAMissingPath) {
    common::testing::TempDeviceRoot root;
    // Creates the parents as well, so the data volume's path exists beneath the root before its
    // identity is read.
    std::filesystem::create_directories(common::fs::hostPath("/private/var/mobile/Library/Voicemail"));
    auto data = volumeIdentity(kDataVolume);
    ASSERT_TRUE(data);
    // A folder deep inside the volume, written with a trailing slash, has the same device number
    // as the volume's top.
    EXPECT_EQ(volumeIdentity("/private/var/mobile/Library/Voicemail/"), data);
    EXPECT_FALSE(volumeIdentity("/private/var/no/such/folder"));
    EXPECT_FALSE(volumeIdentity(""));
}

TEST(PurgeableTest, TheInformationFormAnswersItsQueriesRunsItsCancelAndAnswersNothingForTheFourth) {
    common::testing::TempDeviceRoot root;
    // Atomic because the callbacks increment them on the registration's queue while the test reads
    // them here.
    std::atomic<int> cancels = 0, fourths = 0;
    InfoCallbacks callbacks{
        .amount = [](int urgency, const common::Dictionary& info) -> std::optional<common::Dictionary> {
            // Echoes the volume and scales the urgency, which proves that both arguments arrived:
            // urgency 3 has to come back as 300.
            return common::Dictionary{{kAmountKey, common::Value::int64(urgency * 100)}, {kVolumeKey, info.at(kVolumeKey)}};
        },
        .purge = [](int, const common::Dictionary&) -> std::optional<common::Dictionary> {
            return common::Dictionary{{kAmountKey, common::Value::int64(7)}};
        },
        .cancel = [&] { ++cancels; },
        .fourth = [&](int, const common::Dictionary&) { ++fourths; }};
    ASSERT_EQ(SarnexRegisterInfoCallbacks("com.tamsor.test.info-callbacks", std::move(callbacks)), 0);
    const common::Dictionary info{{kVolumeKey, common::Value("/private/var")}};
    auto amount = call("com.tamsor.test.info-callbacks", CallbackKind::Amount, 3, info);
    // The first test is for the exchange, the second for a dictionary in the answer.
    ASSERT_TRUE(amount && *amount);
    EXPECT_EQ((*amount)->at(kAmountKey).asInt64(), 300);
    EXPECT_EQ((*amount)->at(kVolumeKey), common::Value("/private/var"));
    auto purged = call("com.tamsor.test.info-callbacks", CallbackKind::Purge, 4, info);
    ASSERT_TRUE(purged && *purged);
    EXPECT_EQ((*purged)->at(kAmountKey).asInt64(), 7);
    auto cancelled = call("com.tamsor.test.info-callbacks", CallbackKind::Third, 0, {});
    ASSERT_TRUE(cancelled);
    // The exchange succeeded but carries no dictionary, since the wrapped cancel returns nothing.
    EXPECT_FALSE(*cancelled);
    auto fourth = call("com.tamsor.test.info-callbacks", CallbackKind::Periodic, 2, info);
    ASSERT_TRUE(fourth);
    EXPECT_FALSE(*fourth);
    // The calls wait for their replies, which are sent after the callback returns, so the counts
    // are final here.
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(fourths, 1);
}

}  // namespace
}  // namespace platform::purgeable
