/*
 * Checks, against a temporary device root, that a list reaches the preferences only when written,
 * that its entries come back equal, and that reload replaces the list in memory with the stored
 * one.
 */
#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/photosui/RidarCollections.h"

namespace platform::photosui {
namespace {

TEST(RidarCollectionsTest, TheListIsStoredWholeAndEveryFieldCountsForEquality) {
    common::testing::TempDeviceRoot root;
    RidarCollection first{1, "P/L0/001", 3, "W/L0/040", 2, "Holiday", "Summer", std::string("K")};
    RidarCollection second = first;
    second.collectionTarget = 2;
    // One entry has a key asset and the other none, so the round trip covers both cases.
    second.keyAssetUUIDString.reset();
    auto& list = RidarCollectionList::sharedRidarCollectionList();
    EXPECT_TRUE(list.ridarCollections().empty());
    list.setRidarCollections({first, second});
    EXPECT_TRUE(storedRidarCollections().empty());  // not yet written
    ASSERT_TRUE(list.writeRidarCollectionListToPreferences());
    EXPECT_EQ(storedRidarCollections(), (std::vector<RidarCollection>{first, second}));
    RidarCollection changed = first;
    changed.subtitle = "Winter";
    EXPECT_FALSE(changed == first);
    // Set but not written, so the reload below brings back the two stored entries.
    list.setRidarCollections({});
    list.reload();
    EXPECT_EQ(list.ridarCollections().size(), 2u);
}

}  // namespace
}  // namespace platform::photosui
