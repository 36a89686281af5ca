/*
 * Exercises the playback queue through a delegate that counts changes and keeps the item lists it
 * is given, and checks how payload digests compare. Queue data is built with the same message
 * class the queue decodes with, so the bytes are a real encoding.
 */
#include "platform/mediaremote/PlaybackQueue.h"

#include <gtest/gtest.h>

#include "platform/mediaremote/Digest.h"
#include "platform/mediaremote/MediaRemoteMessages.msg.h"

namespace platform::mediaremote {
namespace {

// Stores copies of the lists, since the reference it receives is to the queue's own items, which
// the next update replaces.
struct RecordingDelegate : PlaybackQueueDelegate {
    int changes = 0;
    std::vector<common::Array> itemChanges;
    void playbackQueueDidChange(PlaybackQueue&) override { ++changes; }
    void playbackQueueContentItemsDidChange(PlaybackQueue&, const common::Array& items) override { itemChanges.push_back(items); }
};

common::Bytes queueData(std::int32_t location, std::vector<std::pair<std::string, std::string>> items) {
    YMRPBPlaybackQueue queue;
    queue.setLocation(location);
    for (auto& [identifier, title] : items) {
        auto item = std::make_shared<YMRPBContentItem>();
        item->setIdentifier(identifier);
        item->setTitle(title);
        queue.addContentItems(item);
    }
    return queue.data();
}

TEST(PlaybackQueueTest, ContentItemChangesAreToldOnlyWhenTheItemsDifferAndRangesStayInsideTheQueue) {
    auto delegate = std::make_shared<RecordingDelegate>();
    PlaybackQueue queue;
    queue.setDelegate(delegate);
    const auto data = queueData(1, {{"a", "First"}, {"b", "Second"}, {"c", "Third"}});
    queue.updateWithData(data);
    // The same bytes again: the items compare equal, so the change count reaches 2 while only one
    // item list is told.
    queue.updateWithData(data);
    EXPECT_EQ(delegate->changes, 2);
    ASSERT_EQ(delegate->itemChanges.size(), 1u);
    EXPECT_EQ(delegate->itemChanges[0].size(), 3u);
    EXPECT_EQ(queue.fullPlaybackQueueData(), data);

    // Asks for indexes 2 to 6 of three items. Only index 2 exists, so one item comes back, without
    // a title because metadata was not requested.
    auto range = queue.copyMediaRemotePlaybackQueue(2, 5, false);
    const common::Array* items = range.arrayAt("ContentItems");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(*(*items)[0].stringAt("Identifier"), "c");
    EXPECT_EQ((*items)[0].find("Title"), nullptr);
    queue.setNowPlayingInfo({{"kMRMediaRemoteNowPlayingInfoTitle", "Second"}});
    auto full = queue.copyFullMediaRemotePlaybackQueue(true);
    EXPECT_EQ(*full.find("NowPlayingInfo")->stringAt("kMRMediaRemoteNowPlayingInfoTitle"), "Second");
    EXPECT_EQ(full.int64At("Location"), 1);

    // Bytes that are not a queue empty it, which is a change of items.
    queue.updateWithData(common::Bytes{0xff, 0xff, 0xff});
    ASSERT_EQ(delegate->itemChanges.size(), 2u);
    EXPECT_TRUE(delegate->itemChanges[1].empty());
}

TEST(DigestTest, EqualPayloadsShareADigestAndTwoMissingDigestsAreEqual) {
    const common::Bytes a{1, 2, 3};
    EXPECT_EQ(createDigestForData(a)->size(), 32u);
    EXPECT_TRUE(digestEqual(createDigestForData(a), createDigestForData(common::Bytes{1, 2, 3})));
    EXPECT_FALSE(digestEqual(createDigestForData(a), createDigestForData(common::Bytes{1, 2})));
    EXPECT_TRUE(digestEqual(std::nullopt, createDigestForData(std::nullopt)));
    // Empty data still has a digest, so it differs from missing data, which has none.
    EXPECT_FALSE(digestEqual(std::nullopt, createDigestForData(common::Bytes{})));
}

}  // namespace
}  // namespace platform::mediaremote
