#pragma once
// The playback-queue model of one mirrored origin: the phone's queue data, the now-playing
// information of its current item, and the media remote-control framework's view of it. Its
// delegate hears each change on the thread that made it. Not thread-safe: its owner confines it.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/value/Value.h"

namespace platform::mediaremote {

class PlaybackQueue;

class PlaybackQueueDelegate {
public:
    virtual ~PlaybackQueueDelegate() = default;
    virtual void playbackQueueDidChange(PlaybackQueue& queue) = 0;
    virtual void playbackQueueContentItemsDidChange(PlaybackQueue& queue, const common::Array& items) = 0;
};

class PlaybackQueue {
public:
    void setDelegate(std::weak_ptr<PlaybackQueueDelegate> delegate) { delegate_ = std::move(delegate); }

    // The phone's encoded queue; data that is not a queue empties it. Tells the delegate of the
    // change, and of the content items when they differ from those held.
    void updateWithData(const common::Bytes& data);
    // The queue as the phone sent it last (empty before).
    common::Bytes fullPlaybackQueueData() const;
    void setNowPlayingInfo(common::Dictionary info) { nowPlayingInfo_ = std::move(info); }

    // {"NowPlayingInfo" (with metadata), "ContentItems": [{"Identifier", "Title" (with metadata)}], "Location"}.
    common::Value copyFullMediaRemotePlaybackQueue(bool includeMetadata) const;
    common::Value copyMediaRemotePlaybackQueue(std::int64_t location, std::int64_t length, bool includeMetadata) const;

private:
    common::Value contentItems(std::int64_t from, std::int64_t count, bool includeMetadata) const;

    std::weak_ptr<PlaybackQueueDelegate> delegate_;
    common::Bytes data_;
    std::int64_t location_ = 0;
    common::Array items_;  // {"Identifier", "Title"}
    common::Dictionary nowPlayingInfo_;
};

}  // namespace platform::mediaremote
