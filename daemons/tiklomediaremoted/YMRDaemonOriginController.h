#pragma once
// One now-playing source ("origin") of the paired phone, mirrored into the wrist's media
// remote-control framework as a custom origin: its registration with the phone's device
// description, removal, retry with back-off and device-description updates, the command handler
// registration installs, and the phone's now-playing state pushed into the origin.
//
// Registration is a state machine on the controller's queue: the wish (wanted or not), the
// origin held, and at most one registration or removal outstanding; each completion looks at
// the wish again, so a request made meanwhile runs right after it and nothing waits on the
// queue its completion needs. Delegate calls go to the callback queue (the server's).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/companion/Protobuf.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/mediaremote/Digest.h"
#include "platform/mediaremote/PlaybackQueue.h"
#include "platform/mediaremote/RemoteControl.h"

namespace tiklomediaremoted {

namespace mr = platform::mediaremote;

struct YMROriginInfo {
    std::int32_t uniqueIdentifier = 0;
    std::string displayName;
    std::optional<common::Bytes> deviceInfoData;

    std::string description() const;
};

struct YMRNowPlayingApplicationInfo {
    std::optional<std::string> companionBundleIdentifier;
    std::optional<std::string> ridarBundleIdentifier;
    std::string localizedDisplayName;
    std::uint32_t playbackState = 0;
    std::int32_t processID = 0;
};

// The wrist's media-library counterpart of one phone item.
struct YMRItemEntityInfo {
    std::optional<std::int64_t> persistentID;
    std::optional<std::int64_t> albumPersistentID;
};

class YMRDaemonOriginController;

class YMRDaemonOriginControllerDelegate {
public:
    virtual ~YMRDaemonOriginControllerDelegate() = default;
    // originController:sendMediaRemoteCommand:playerPath:withOptions:commandResultHandler:
    virtual void originController(YMRDaemonOriginController& controller, std::uint32_t command, const mr::PlayerPath& playerPath,
                                  const common::Dictionary& options, mr::CommandCompletion completion) = 0;
    virtual void originControllerRequestArtwork(YMRDaemonOriginController& controller) = 0;
    virtual void originControllerDidUnregisterMediaRemoteOrigin(YMRDaemonOriginController& controller) = 0;
};

class YMRDaemonOriginController : public mr::PlaybackQueueDelegate,
                                  public std::enable_shared_from_this<YMRDaemonOriginController> {
public:
    static constexpr double kInitialRetryInterval = 0.5;
    static constexpr double kMaximumRetryInterval = 10;

    static std::shared_ptr<YMRDaemonOriginController> create(YMROriginInfo info, std::weak_ptr<YMRDaemonOriginControllerDelegate> delegate,
                                                             platform::Queue callbackQueue);

    std::int32_t originIdentifier() const { return originIdentifier_; }
    const std::string& displayName() const { return displayName_; }

    // Queued; returns at once.
    void registerMediaRemoteOrigin();
    // Runs on the controller's queue while the caller waits for the request to start.
    void unregisterMediaRemoteOrigin();
    void updateWithOriginInfo(YMROriginInfo info);

    // The encoded get-state message of the four current digests; read on the controller's queue.
    common::Bytes currentGetStateMessageData();
    void handleMediaRemoteSetStateMessage(const platform::companion::Protobuf& message);
    void handleMediaRemoteSetArtworkMessage(const platform::companion::Protobuf& message);

    // mr::PlaybackQueueDelegate
    void playbackQueueDidChange(mr::PlaybackQueue& queue) override;
    void playbackQueueContentItemsDidChange(mr::PlaybackQueue& queue, const common::Array& items) override;

private:
    YMRDaemonOriginController(YMROriginInfo info, std::weak_ptr<YMRDaemonOriginControllerDelegate> delegate, platform::Queue callbackQueue);

    // Registration (YMRDaemonOriginController.cpp).
    void startRegistration();
    void startRemoval();
    void reconcile();
    void scheduleRecovery();
    void resetRetryInterval() { retryInterval_ = kInitialRetryInterval; }
    void increaseRetryInterval();
    void updateDeviceInfo(common::Dictionary deviceInfo);
    void applyPendingDeviceInfo();
    void installCommandHandler();
    void installPlaybackQueueRequestHandler();
    std::string prefix() const;

    // Now-playing state (YMRDaemonOriginControllerState.cpp).
    void takeNowPlayingInfo(const common::Bytes& payload);
    void takeArtwork(const std::optional<common::Bytes>& data, const mr::Digest& digest);
    void takeSupportedCommands(const common::Bytes& payload);
    void takeApplicationInfo(const common::Bytes& payload);
    void takePlaybackQueue(const common::Bytes& payload);
    void pushNowPlayingInfo();
    void pushPlaybackQueue();
    void pushSupportedCommands();
    void pushApplicationInfo();
    void removeNowPlayingClient(const std::optional<std::string>& bundleIdentifier);
    std::optional<mr::NowPlayingClient> clientForPush();
    YMRItemEntityInfo localEntityInfo(std::optional<std::int64_t> companionItemID);
    std::optional<common::Bytes> localArtwork(std::optional<std::int64_t> persistentID);

    const platform::Queue serialQueue_;
    const platform::QueueChecker checker_{serialQueue_};
    const platform::Queue callbackQueue_;
    const std::weak_ptr<YMRDaemonOriginControllerDelegate> delegate_;
    const std::int32_t originIdentifier_;
    const std::string displayName_;  // of the registered origin: never changes
    mr::OriginRef originRef_;
    YMROriginInfo originInfo_;
    double retryInterval_ = kInitialRetryInterval;
    bool operationOutstanding_ = false;
    bool wantsMediaRemoteOrigin_ = false;
    std::optional<common::Dictionary> pendingDeviceInfo_;

    mr::Digest currentNowPlayingInfoDigest_;
    std::optional<common::Dictionary> currentNowPlayingInfo_;
    mr::Digest currentNowPlayingArtworkDigest_;
    std::optional<common::Bytes> currentNowPlayingArtworkData_;
    mr::Digest currentSupportedCommandsDigest_;
    std::optional<common::Array> currentSupportedCommands_;
    mr::Digest currentNowPlayingApplicationInfoDigest_;
    std::optional<YMRNowPlayingApplicationInfo> currentNowPlayingApplicationInfo_;
    std::shared_ptr<mr::PlaybackQueue> playbackQueue_ = std::make_shared<mr::PlaybackQueue>();
    mr::Digest currentPlaybackQueueDigest_;
    std::map<std::int64_t, YMRItemEntityInfo> localEntityInfoCache_;
};

}  // namespace tiklomediaremoted
