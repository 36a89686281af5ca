/*
 * Decodes the phone's queue bytes into identifier and title pairs and serves slices of them as
 * values. An update replaces bytes, location and items together before it calls the delegate, so a
 * delegate that reads the queue back sees the new state. Both copy methods build their items
 * through contentItems.
 */
#include "platform/mediaremote/PlaybackQueue.h"

#include <algorithm>

#include "platform/mediaremote/MediaRemoteMessages.msg.h"

namespace platform::mediaremote {

void PlaybackQueue::updateWithData(const common::Bytes& data) {
    common::Array items;
    std::int64_t location = 0;
    if (auto queue = YMRPBPlaybackQueue::fromData(data)) {
        location = queue->location();
        for (std::size_t i = 0; i < queue->contentItemsCount(); ++i) {
            const auto& item = queue->contentItemsAtIndex(i);
            items.push_back(common::Value(common::Dictionary{{"Identifier", item->identifier().value_or("")},
                                                             {"Title", item->title().value_or("")}}));
        }
    }
    // Compared before items_ is overwritten. Equal items sent again still lead to
    // playbackQueueDidChange, but not to the content-items call.
    const bool itemsChanged = items != items_;
    data_ = data;
    location_ = location;
    items_ = std::move(items);
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (itemsChanged) delegate->playbackQueueContentItemsDidChange(*this, items_);
    delegate->playbackQueueDidChange(*this);
}

common::Bytes PlaybackQueue::fullPlaybackQueueData() const { return data_; }

common::Value PlaybackQueue::contentItems(std::int64_t from, std::int64_t count, bool includeMetadata) const {
    common::Array items;
    const auto size = static_cast<std::int64_t>(items_.size());
    // With three items, from 2 and count 5 give index 2 alone, as 3 is not below the size. A
    // negative from starts at 0 but the end stays from + count: -1 and 2 give index 0 only.
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < size && i < from + count; ++i) {
        common::Value item = items_[static_cast<std::size_t>(i)];
        // The identifier can be dereferenced unchecked because updateWithData gives each item one,
        // empty if the phone sent none.
        if (!includeMetadata) item = common::Value(common::Dictionary{{"Identifier", *item.find("Identifier")}});
        items.push_back(std::move(item));
    }
    return common::Value(std::move(items));
}

common::Value PlaybackQueue::copyFullMediaRemotePlaybackQueue(bool includeMetadata) const {
    return common::Value(common::Dictionary{
        {"NowPlayingInfo", includeMetadata ? common::Value(nowPlayingInfo_) : common::Value(common::Dictionary{})},
        {"ContentItems", contentItems(0, static_cast<std::int64_t>(items_.size()), includeMetadata)},
        {"Location", common::Value(static_cast<long long>(location_))}});
}

common::Value PlaybackQueue::copyMediaRemotePlaybackQueue(std::int64_t location, std::int64_t length, bool includeMetadata) const {
    return common::Value(common::Dictionary{{"ContentItems", contentItems(location, length, includeMetadata)},
                                            {"Location", common::Value(static_cast<long long>(location))}});
}

}  // namespace platform::mediaremote
