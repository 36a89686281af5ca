#pragma once
// The media remote-control framework as the media remote daemon uses it, a stand-in inside
// the daemon's process: custom origins (register, remove, update the device description), each
// origin's command handler, what is pushed into an origin (supported commands, the now-playing
// client with its playback state and display name, the playback queue that carries the
// now-playing information), the playback-queue request callback, and the active origin.
//
// Every call is recorded, in order, on the feed kCallsFeed as {"Call": name, "Origin": unique
// identifier, ...}. Tests script it on the feed kControlFeed (see RemoteControlTesting.h): failed
// registrations and removals, removals held until released, commands sent to an origin's handler (their statuses are recorded
// as "commandCompleted"), playback-queue requests and the local origin's now-playing state. Each
// step is taken once, confirmed as "scripted" with its "Step"; one scripted before the framework
// started (and taken by no earlier run) is taken when it starts.
// Observers (the now-playing controllers) hear every change on the framework's own queue.
// Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/simfeed/Feed.h"

namespace platform::mediaremote {

inline constexpr std::string_view kCallsFeed = "mediaremote.calls";
inline constexpr std::string_view kControlFeed = "mediaremote.control";
// The unique identifier of the wrist's own (local) origin.
inline constexpr std::int32_t kLocalOriginIdentifier = 0;

struct Origin {
    std::int32_t uniqueIdentifier = 0;
    std::string displayName;
    common::Dictionary deviceInfo;
    bool isLocal = false;
};
using OriginRef = std::shared_ptr<const Origin>;

struct NowPlayingClient {
    std::int32_t processID = 0;
    std::string bundleIdentifier;
};

struct PlayerPath {
    OriginRef origin;
    NowPlayingClient client;
    std::string player = "MediaRemote-DefaultPlayer";
};

// What plays in one origin, as the framework knows it.
struct NowPlayingState {
    std::string title;
    std::string album;
    std::string artist;
    std::string applicationBundleIdentifier;
    bool isPlayingRadio = false;
};

using CommandCompletion = common::OnceCallback<void(std::vector<std::int32_t> statuses)>;
using CommandHandler = std::function<void(const PlayerPath&, std::uint32_t command, const common::Dictionary& options,
                                          CommandCompletion completion)>;
// A playback-queue request: the range asked for and whether metadata is wanted; the answer is the
// queue for that range.
using PlaybackQueueRequestHandler = std::function<common::Value(std::int64_t location, std::int64_t length, bool includeMetadata)>;

class RemoteControlObserver {
public:
    virtual ~RemoteControlObserver() = default;
    virtual void nowPlayingInfoDidChange(const OriginRef& origin) = 0;
    virtual void nowPlayingOriginDidChange(const OriginRef& origin) = 0;
};

class RemoteControl {
public:
    static RemoteControl& shared();

    // Device descriptions travel as a paired device's external representation (a binary
    // property-list dictionary); none when the data is not one.
    static std::optional<common::Dictionary> pairedDeviceFromExternalRepresentation(const std::optional<common::Bytes>& data);

    void registerCustomOrigin(std::int32_t uniqueIdentifier, std::string displayName, common::Dictionary deviceInfo,
                              Queue queue, common::OnceCallback<void(bool success, OriginRef origin)> completion);
    void removeCustomOrigin(const OriginRef& origin, Queue queue, common::OnceCallback<void(bool success)> completion);
    void updateDeviceInfo(const OriginRef& origin, common::Dictionary deviceInfo, Queue queue,
                          common::OnceCallback<void(std::optional<common::Error>)> completion);
    void setCommandHandler(const OriginRef& origin, CommandHandler handler);
    void setPlaybackQueueRequestCallback(const OriginRef& origin, PlaybackQueueRequestHandler handler);

    std::optional<common::Error> setSupportedCommands(const common::Array& commands, const NowPlayingClient& client,
                                                      const OriginRef& origin);
    std::optional<common::Error> setPlaybackState(const NowPlayingClient& client, const OriginRef& origin, std::uint32_t state);
    std::optional<common::Error> setDisplayName(const NowPlayingClient& client, const OriginRef& origin, const std::string& name);
    std::optional<common::Error> setNowPlayingClient(const NowPlayingClient& client, const OriginRef& origin);
    std::optional<common::Error> removeClient(const NowPlayingClient& client, const OriginRef& origin);
    // The queue value: {"NowPlayingInfo": dictionary, "ContentItems": [...], "Location": n}.
    std::optional<common::Error> setPlaybackQueue(const PlayerPath& path, const common::Value& queue);
    void contentItemsChanged(const common::Array& items, const OriginRef& origin);
    void setActiveOrigin(const OriginRef& origin, Queue queue, common::OnceCallback<void(std::optional<common::Error>)> completion);

    OriginRef localOrigin() const;
    OriginRef activeOrigin() const;
    // The origin whose now-playing client changed last (the local one at first); none once that
    // origin was removed.
    OriginRef activeNowPlayingOrigin() const;
    std::optional<NowPlayingState> nowPlayingState(const OriginRef& origin) const;
    std::vector<OriginRef> registeredOrigins() const;

    void addObserver(std::weak_ptr<RemoteControlObserver> observer);
    const Queue& queue() const { return queue_; }

private:
    struct Entry {
        OriginRef origin;
        CommandHandler commandHandler;
        PlaybackQueueRequestHandler queueRequestHandler;
        NowPlayingState state;
    };

    RemoteControl();
    void startWatchingControl();
    void take(const common::Value& record);
    void control(const common::Value& record);
    void finishRemoval(const OriginRef& origin, Queue queue, common::OnceCallback<void(bool)> completion);
    void notify(OriginRef origin, bool originChanged);
    Entry* entryLocked(std::int32_t uniqueIdentifier);

    const Queue queue_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // the local origin first
    std::int32_t activeOrigin_ = kLocalOriginIdentifier;
    std::int32_t activeNowPlayingOrigin_ = kLocalOriginIdentifier;
    std::int64_t failRegistrations_ = 0;
    std::int64_t failRemovals_ = 0;
    struct HeldRemoval {
        OriginRef origin;
        Queue queue;
        common::OnceCallback<void(bool)> completion;
    };
    std::int64_t holdRemovals_ = 0;
    std::vector<HeldRemoval> heldRemovals_;
    std::vector<std::weak_ptr<RemoteControlObserver>> observers_;
    std::set<std::string> takenSteps_;  // on queue_
    simfeed::FeedWatcher controlWatcher_;
};

}  // namespace platform::mediaremote
