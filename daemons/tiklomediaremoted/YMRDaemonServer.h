#pragma once
// tiklomediaremoted's principal object: the media-remote channel's message centre, the client
// service, the origin controllers that mirror the phone's now-playing sources, the commands
// relayed to the phone and their results, and the snapshots of the now-playing apps.
//
// Queues: the server queue confines the origin tables, the cloud-availability data, the
// proxied-origins bookkeeping and every message but command results, and is every origin
// controller's callback queue; command results and delivery reports arrive on the centre's
// callback queue; the pending command table lives on its own access queue; start-up, the
// lock-status wait and the initial-state request run on the main queue; the now-playing
// controllers call on the media framework's queue, which alone touches the brief-info maps.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "daemons/tiklomediaremoted/YMRDaemonOriginController.h"
#include "daemons/tiklomediaremoted/YMRPendingCommandResults.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/mediaremote/MessageCenter.h"
#include "platform/mediaremote/NowPlayingController.h"
#include "platform/notify/Notify.h"

namespace tiklomediaremoted {

class YMRDaemonServer : public mr::MessageCenterDelegate,
                        public YMRDaemonOriginControllerDelegate,
                        public mr::OriginObserverDelegate,
                        public mr::NowPlayingControllerDelegate,
                        public std::enable_shared_from_this<YMRDaemonServer> {
public:
    // Times the command time-out a command waits for the phone's reply.
    static constexpr double kCommandReplyTimeoutFactor = 2.2;

    static std::shared_ptr<YMRDaemonServer> server();

    // The client interface.
    void refreshMediaRemoteStateIfNecessary();
    void sendMediaRemoteCommand(std::uint32_t command, const common::Dictionary& options, std::int32_t originIdentifier,
                                common::OnceCallback<void(common::Dictionary)> reply);
    void prewarmCompanionSystemMusicApp();
    void fetchCompanionCloudAvailabilityWithCompletionHandler(common::OnceCallback<void(std::optional<common::Bytes>)> reply);
    void discoverAndConnectEndpoints();
    void fetchTrackAssetAvailabilityForTrackPID(std::int64_t trackPID, common::OnceCallback<void(std::int64_t)> reply);

    // mr::MessageCenterDelegate
    void messageCenterDidSend(const std::string& identifier, const std::optional<common::Error>& error) override;
    // YMRDaemonOriginControllerDelegate
    void originController(YMRDaemonOriginController& controller, std::uint32_t command, const mr::PlayerPath& playerPath,
                          const common::Dictionary& options, mr::CommandCompletion completion) override;
    void originControllerRequestArtwork(YMRDaemonOriginController& controller) override;
    void originControllerDidUnregisterMediaRemoteOrigin(YMRDaemonOriginController& controller) override;
    // mr::OriginObserverDelegate, mr::NowPlayingControllerDelegate (YMRDaemonServerSnapshots.cpp)
    void originObserverDidUpdateNowPlayingInfoForOrigin(mr::NowPlayingController& controller, const mr::OriginRef& origin) override;
    void activeNowPlayingOriginDidUpdateForController(mr::NowPlayingController& controller) override;
    static bool shouldRequestSnapshotForBundleIdentifier(const std::optional<std::string>& bundleIdentifier);

private:
    YMRDaemonServer();
    void setUp();
    void registerHandlers();
    void listen();
    bool acceptConnection(platform::ipc::Connection connection);

    // Initial state and the phone's state (YMRDaemonServer.cpp).
    void requestInitialStateIfUnlocked();
    void requestInitialState();
    void requestProxiedOrigins();
    void connectivityChanged(bool connected);
    void handleSetProxiedOrigins(const platform::companion::Protobuf& message);
    void handleUpdateProxiedOrigins(const platform::companion::Protobuf& message);
    void handleSetState(const platform::companion::Protobuf& message);
    void handleSetArtwork(const platform::companion::Protobuf& message);
    void handleSetCloudAvailability(const platform::companion::Protobuf& message);
    void sendGetState(YMRDaemonOriginController& controller);
    std::optional<std::string> send(const mr::OutgoingRequest& request, const char* what);

    // Commands (YMRDaemonServerCommands.cpp).
    void handleMediaRemoteCommand(std::uint32_t command, std::int32_t originIdentifier, const std::optional<mr::PlayerPath>& playerPath,
                                  const common::Dictionary& options, CommandResultsHandler handler);
    void pushPendingMediaRemoteCommandResultHandler(std::uint32_t command, CommandResultsHandler handler, const std::string& identifier);
    void invokeCommandResultHandler(const std::string& identifier, std::int64_t errorCode, const std::vector<std::int32_t>& statuses,
                                    bool failedToSend, bool expired, bool complainIfMissing);
    static void invokeCommandResultHandler(PendingCommandResult pending, const std::string& identifier, std::int64_t errorCode,
                                           const std::vector<std::int32_t>& statuses, bool failedToSend, bool expired);
    void handleCommandResult(const platform::companion::Protobuf& message);

    // Snapshots and the active origin (YMRDaemonServerSnapshots.cpp).
    void setUpNowPlayingControllers();
    void registerMediaAppsAsPriviledgedBackgroundClients();
    void registerPriviledgedBackgroundClient(const std::string& bundleIdentifier);
    void requestSnapshotForBundleIdentifier(const std::string& bundleIdentifier);
    void updateActiveOrigin();

    const platform::Queue serialQueue_;
    const platform::QueueChecker checker_{serialQueue_};
    std::shared_ptr<mr::MessageCenter> messageCenter_;
    platform::ipc::Listener clientListener_;
    bool isObservingDeviceLockStatus_ = false;  // main queue
    platform::notify::Registration lockStatusRegistration_;  // main queue
    std::optional<common::Bytes> currentCloudAvailabilityProtobufData_;
    std::optional<std::string> lastProxiedOriginsRequestMessageIdentifier_;
    double proxiedOriginsRetryInterval_ = YMRDaemonOriginController::kInitialRetryInterval;
    YMRPendingCommandResults pendingMediaRemoteCommandResultHandlers_;
    std::shared_ptr<mr::NowPlayingController> generalNowPlayingController_;
    std::shared_ptr<mr::NowPlayingController> tikloMediaNowPlayingController_;
    std::map<std::int32_t, std::string> cachedGeneralNowPlayingInfo_;         // media framework queue
    std::map<std::string, std::string> cachedTikloMediaNowPlayingInfo_;       // media framework queue
    std::map<std::int32_t, std::shared_ptr<YMRDaemonOriginController>> originControllers_;
    std::map<std::int32_t, std::shared_ptr<YMRDaemonOriginController>> pendingRemovalOriginControllers_;
};

}  // namespace tiklomediaremoted
