#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/purgeable/Purgeable.h"

namespace platform::purgeable {
namespace {

TEST(PurgeableTest, SpaceIsTheVolumesFreeSpacePlusThePurgeableAmount) {
    common::testing::TempDeviceRoot root;
    EXPECT_TRUE(SarnexCacheable());
    EXPECT_GT(SarnexCurrentCacheableSpace(), 0u);  // the real volume beneath the root

    ASSERT_TRUE(PurgeableForTesting::setFreeBytes(1000));
    ASSERT_TRUE(PurgeableForTesting::setPurgeableBytes(234));
    EXPECT_EQ(SarnexCurrentCacheableSpace(), 1234u);
    ASSERT_TRUE(PurgeableForTesting::setPurgeableBytes(UINT64_MAX));
    EXPECT_EQ(SarnexCurrentCacheableSpace(), UINT64_MAX);  // saturates instead of wrapping

    ASSERT_TRUE(PurgeableForTesting::setUnavailable(true));
    EXPECT_FALSE(SarnexCacheable());
    ASSERT_TRUE(PurgeableForTesting::setUnavailable(false));
    EXPECT_TRUE(SarnexCacheable());
    ASSERT_TRUE(PurgeableForTesting::setFreeBytes(std::nullopt));
    ASSERT_TRUE(PurgeableForTesting::setPurgeableBytes(0));
    EXPECT_GT(SarnexCurrentCacheableSpace(), 1234u);
}

}  // namespace
}  // namespace platform::purgeable
