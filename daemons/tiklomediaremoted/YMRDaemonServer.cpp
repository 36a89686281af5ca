/*
 * Keeps a local mirror of the phone's media sources, with one controller per origin, and answers
 * local clients over IPC. Start-up attaches the message handlers, opens the client service and
 * asks the phone for its origins once the device has been unlocked; a reconnect or a timed-out
 * request asks again. The phone's list then decides which controllers are created, brought back or
 * retired, and later state and artwork messages are routed to the live ones. Origin tables belong
 * to one serial queue, so callbacks from other queues hop onto it first. A retired controller
 * moves from the live table to a pending one and stays there until it reports that its
 * unregistration is done.
 */
#include "daemons/tiklomediaremoted/YMRDaemonServer.h"

#include <chrono>
#include <set>

#include "daemons/tiklomediaremoted/YMRDLog.h"
#include "daemons/tiklomediaremoted/YMRServiceInterface.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/keybag/KeyBag.h"
#include "platform/launch/Launch.h"
#include "platform/mediaremote/MediaRemoteConstants.h"
#include "platform/mediaremote/MediaRemoteMessages.msg.h"
#include "platform/mediaremote/TrackAssetAvailability.h"
#include "platform/telemetry/Telemetry.h"

namespace tiklomediaremoted {

namespace {

namespace companion = platform::companion;
using platform::telemetry::tracePoint;

// Copies the wire list into plain structs, so callers do not depend on the decoded message staying
// alive.
std::vector<YMROriginInfo> originInfosIn(const companion::Protobuf& message) {
    std::vector<YMROriginInfo> infos;
    auto list = mr::YMRPBOriginInfoList::fromData(message.data());
    // A message that does not decode gives an empty vector, the same result as a list with no
    // origins.
    if (!list) return infos;
    for (std::size_t i = 0; i < list->originsCount(); ++i) {
        const auto& origin = list->originsAtIndex(i);
        // An origin without a display name gets an empty one rather than being left out.
        infos.push_back(YMROriginInfo{origin->uniqueIdentifier(), origin->displayName().value_or(""), origin->deviceInfoData()});
    }
    return infos;
}

// Hands a message for one origin to that origin's controller; one for an origin not listed is dropped.
template <typename Decoded, typename Controllers>
void forwardToOrigin(const Controllers& controllers, const companion::Protobuf& message,
                     void (YMRDaemonOriginController::*handle)(const companion::Protobuf&)) {
    // Decoding here serves only the log and the lookup of the origin identifier. The controller is
    // handed the raw message, so the caller must pick the Decoded type that matches the message
    // its handler expects.
    auto decoded = Decoded::fromData(message.data());
    if (!decoded) return;
    kYMRDLog.log("[YMRD] Receieved message for origin %{public}d: %{private}@", decoded->originIdentifier(),
                 decoded->dictionaryRepresentation());
    if (auto live = controllers.find(decoded->originIdentifier()); live != controllers.end()) ((*live->second).*handle)(message);
}

// A chrono duration counted in double does not convert implicitly to one counted in integers, so
// the cast is explicit. An input of 2.5 stands for two and a half seconds.
platform::Duration seconds(double value) {
    return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(value));
}

}  // namespace

std::shared_ptr<YMRDaemonServer> YMRDaemonServer::server() {
    // A function-local static is initialised once even when several threads call at the same time;
    // later callers wait until setUp has returned.
    static std::shared_ptr<YMRDaemonServer> shared = [] {
        // The constructor is private, so std::make_shared cannot reach it and the object is
        // created with new.
        std::shared_ptr<YMRDaemonServer> made(new YMRDaemonServer());
        // Set-up is a separate step because weak_from_this and shared_from_this work only once a
        // shared_ptr owns the object. Called from the constructor, the weak pointers would be
        // empty and the handlers would find no server.
        made->setUp();
        return made;
    }();
    return shared;
}

// The command result table gets its own queue because command results are not routed through the
// server queue.
YMRDaemonServer::YMRDaemonServer()
    : serialQueue_(platform::Queue::serial("com.tamsor.tiklomediaremoted.YMRDaemonServer", platform::QualityOfService::UserInitiated)),
      pendingMediaRemoteCommandResultHandlers_(platform::Queue::serial("com.tamsor.tiklomediaremoted.commandResultHandlerAccessQueue")) {}

void YMRDaemonServer::setUp() {
    kYMRDLog.log("[YMRD] Hello, world!");
    messageCenter_ = mr::MessageCenter::create(std::string(mr::kChannel));
    // Targets and the delegate are in place before message handling starts, so the first message
    // or delivery report already has somewhere to go.
    registerHandlers();
    messageCenter_->setDelegate(weak_from_this());
    // A failure here is logged and set-up goes on, so the client service is still opened.
    if (auto started = messageCenter_->startHandlingMessages(); !started)
        kYMRDLog.error("[YMRD] Cannot attach to the media remote channel: %@", started.error());
    setUpNowPlayingControllers();
    registerMediaAppsAsPriviledgedBackgroundClients();
    listen();
    std::weak_ptr<YMRDaemonServer> weak = weak_from_this();
    // The server owns the centre and the centre holds this observer, so a strong capture would
    // form a cycle. The change is handled on the server queue because it rewrites the origin
    // tables.
    messageCenter_->addConnectivityObserver([weak](bool connected) {
        if (auto self = weak.lock()) self->serialQueue_.async([self, connected] { self->connectivityChanged(connected); });
    });
    refreshMediaRemoteStateIfNecessary();
    requestInitialStateIfUnlocked();
}

void YMRDaemonServer::registerHandlers() {
    std::weak_ptr<YMRDaemonServer> weak = weak_from_this();
    // Wraps a member handler so that it runs on the server queue, in the order the messages were
    // queued. The message is captured by value since the block runs after the centre's callback
    // has returned. The server is held weakly while it waits for messages and strongly once a
    // block is queued.
    auto onServerQueue = [weak](void (YMRDaemonServer::*handler)(const companion::Protobuf&)) {
        return [weak, handler](const companion::Protobuf& message) {
            if (auto self = weak.lock()) self->serialQueue_.async([self, handler, message] { ((*self).*handler)(message); });
        };
    };
    messageCenter_->addTarget(mr::kSetState, onServerQueue(&YMRDaemonServer::handleSetState));
    messageCenter_->addTarget(mr::kSetArtwork, onServerQueue(&YMRDaemonServer::handleSetArtwork));
    // Not wrapped like the others: the result is handled directly on the centre's callback queue
    // and does not wait behind work on the server queue.
    messageCenter_->addTarget(mr::kCommandResult, [weak](const companion::Protobuf& message) {
        if (auto self = weak.lock()) self->handleCommandResult(message);
    });
    messageCenter_->addTarget(mr::kSetCloudAvailability, onServerQueue(&YMRDaemonServer::handleSetCloudAvailability));
    messageCenter_->addTarget(mr::kSetProxiedOrigins, onServerQueue(&YMRDaemonServer::handleSetProxiedOrigins));
    messageCenter_->addTarget(mr::kUpdateProxiedOrigins, onServerQueue(&YMRDaemonServer::handleUpdateProxiedOrigins));
}

void YMRDaemonServer::listen() {
    auto listener = platform::launch::takeListener(mr::kServiceName);
    // Without a listener the daemon serves no clients, but its exchange with the phone carries on.
    if (!listener) {
        kYMRDLog.error("[YMRD] Cannot serve %{public}s: %@", std::string(mr::kServiceName), listener.error());
        return;
    }
    clientListener_ = std::move(*listener);
    std::weak_ptr<YMRDaemonServer> weak = weak_from_this();
    // Connections are accepted on a queue of their own, so acceptConnection must not touch state
    // confined to the server queue directly.
    clientListener_.setConnectionHandler(platform::Queue::serial("com.tamsor.tiklomediaremoted.listener"),
                                         [weak](platform::ipc::Connection connection) {
                                             auto self = weak.lock();
                                             // A copy goes to acceptConnection, which leaves this
                                             // handle usable for cancelling when the server is
                                             // gone or the client is refused.
                                             if (!self || !self->acceptConnection(connection)) connection.cancel();
                                         });
    clientListener_.activate();
}

bool YMRDaemonServer::acceptConnection(platform::ipc::Connection connection) {
    auto peer = connection.peer();
    // The pid is used for logging only; 0 means the peer could not be identified, and such a peer
    // is refused below.
    const pid_t pid = peer ? peer->pid() : 0;
    const common::Value* entitlement = peer ? peer->entitlements().value(mr::kClientEntitlement) : nullptr;
    // The entitlement has to be present and hold boolean true. A missing peer, a missing key, a
    // false value or a value of another type all end in refusal.
    if (!entitlement || entitlement->asBool() != true) {
        kYMRDLog.error("[YMRD] Refusing connection from client with PID %d: missing entitlement %{public}s.", pid,
                       std::string(mr::kClientEntitlement));
        return false;
    }
    platform::ipc::ProxyConnection proxy(std::move(connection));
    // Each connection gets its own exported object. Its handlers hold the server weakly, so an
    // open client connection does not keep the server alive.
    auto object = std::make_shared<platform::ipc::ExportedObject>(serviceInterface());
    std::weak_ptr<YMRDaemonServer> weak = weak_from_this();
    using Reply = common::Completion<common::Value>;
    object->on(kRefreshSelector, [weak](const platform::ipc::ProxyCall&, common::Array, Reply) {
        if (auto self = weak.lock()) self->refreshMediaRemoteStateIfNecessary();
    });
    object->on(kSendCommandSelector, [weak](const platform::ipc::ProxyCall&, common::Array arguments, Reply reply) {
        auto self = weak.lock();
        if (!self) return;
        // An argument that is not an integer becomes 0, for the command here and for the origin
        // below, and options that are not a dictionary become an empty one.
        const auto command = static_cast<std::uint32_t>(arguments[0].asInt64().value_or(0));
        const common::Dictionary* options = arguments[1].dictionary();
        const auto origin = static_cast<std::int32_t>(arguments[2].asInt64().value_or(0));
        // The reply is moved along because it can be called just once; the lambda is mutable so
        // that it can move the reply out when the result comes.
        self->sendMediaRemoteCommand(command, options ? *options : common::Dictionary{}, origin,
                                     [reply = std::move(reply)](common::Dictionary result) mutable {
                                         std::move(reply)(common::Value(std::move(result)));
                                     });
    });
    object->on(kPrewarmSelector, [weak](const platform::ipc::ProxyCall&, common::Array, Reply) {
        if (auto self = weak.lock()) self->prewarmCompanionSystemMusicApp();
    });
    object->on(kFetchCloudAvailabilitySelector, [weak](const platform::ipc::ProxyCall&, common::Array, Reply reply) {
        auto self = weak.lock();
        if (!self) return;
        self->fetchCompanionCloudAvailabilityWithCompletionHandler(
            [reply = std::move(reply)](std::optional<common::Bytes> data) mutable {
                // With no availability data stored yet, the client receives an empty value instead
                // of bytes.
                std::move(reply)(data ? common::Value(std::move(*data)) : common::Value());
            });
    });
    object->on(kDiscoverSelector, [weak](const platform::ipc::ProxyCall&, common::Array, Reply) {
        if (auto self = weak.lock()) self->discoverAndConnectEndpoints();
    });
    object->on(kFetchTrackAssetAvailabilitySelector, [weak](const platform::ipc::ProxyCall&, common::Array arguments, Reply reply) {
        auto self = weak.lock();
        if (!self) return;
        self->fetchTrackAssetAvailabilityForTrackPID(arguments[0].asInt64().value_or(0), [reply = std::move(reply)](std::int64_t answer) mutable {
            std::move(reply)(common::Value(static_cast<long long>(answer)));
        });
    });
    // The exported object and the invalidation handler are set before activation, so no call or
    // disconnect can arrive ahead of them.
    proxy.setExportedObject(object);
    // The handler captures just the pid, as the server keeps no table of clients that would need
    // tidying here.
    proxy.setInvalidationHandler([pid] { kYMRDLog.log("[YMRD] Lost connection to client with PID %d.", pid); });
    proxy.activate();
    kYMRDLog.log("[YMRD] Accepted connection to client with PID %d.", pid);
    return true;
}

// Sends through the centre; the message identifier, or none (logged) when the centre refused it.
std::optional<std::string> YMRDaemonServer::send(const mr::OutgoingRequest& request, const char* what) {
    auto sent = messageCenter_->send(request);
    if (!sent) {
        kYMRDLog.error("[YMRD] Failed to send %{public}s message: %@", what, sent.error());
        return std::nullopt;
    }
    return *sent;
}

void YMRDaemonServer::requestInitialStateIfUnlocked() {
    // Work always moves to the main queue, which confines the observing flag and the registration.
    // A lock notification calls this method again, so the cancel further down runs in a later
    // block than the handler it cancels.
    platform::Queue::main().async([self = shared_from_this()] {
        // The flag stops repeated calls from registering a second handler while the wait goes on.
        if (!self->isObservingDeviceLockStatus_) {
            std::weak_ptr<YMRDaemonServer> weak = self;
            // Registration comes before the lock check below. In the reverse order, an unlock
            // falling between the two would go unnoticed and the initial request would never be
            // sent. The handler is stored in the server, hence the weak capture.
            auto registration = platform::notify::registerHandler(platform::keybag::kLockStatusNotification, platform::Queue::main(), [weak] {
                auto server = weak.lock();
                if (!server) return;
                kYMRDLog.log("[YMRD] Received lock status notification");
                server->requestInitialStateIfUnlocked();
            });
            if (registration) self->lockStatusRegistration_ = std::move(*registration);
            else kYMRDLog.error("[YMRD] Cannot observe the lock status: %@", registration.error());
            self->isObservingDeviceLockStatus_ = true;
        }
        // Only the value 1 counts as unlocked; any other answer leaves the observer in place to
        // try again at the next notification.
        if (platform::keybag::deviceUnlockedSinceBoot() == 1) {
            kYMRDLog.log("[YMRD] Device unlocked, requesting state and unregistering for lock status notifications");
            self->requestInitialState();
            self->isObservingDeviceLockStatus_ = false;
            self->lockStatusRegistration_.cancel();
        } else {
            kYMRDLog.log("[YMRD] Device locked, deferring request for initial state");
        }
    });
}

void YMRDaemonServer::requestInitialState() {
    mr::OutgoingRequest request;
    request.type = mr::kGetCloudAvailability;
    request.priority = 3;
    request.timeout = companion::kMaxMessageTimeout;
    request.queueOneIdentifier = "GetCloudAvailability";
    send(request, "get cloud availability");
    // The origins request hops to the server queue because it records its message identifier
    // there; the cloud request above keeps no identifier and can be sent from the main queue.
    serialQueue_.async([self = shared_from_this()] { self->requestProxiedOrigins(); });
}

// On the server queue, which holds the identifier the delivery reports are checked against.
void YMRDaemonServer::requestProxiedOrigins() {
    checker_.assertCurrent();
    // Skipping loses nothing for good, since connectivityChanged calls this method again when the
    // phone connects.
    if (!messageCenter_->isConnected()) {
        kYMRDLog.log("[YMRD] Phone is not currently connected. Skipped requesting proxied origins.");
        return;
    }
    mr::OutgoingRequest request;
    request.type = mr::kGetProxiedOrigins;
    request.priority = 3;
    request.timeout = mr::kMediaRemoteStateMessageTimeout;
    request.queueOneIdentifier = "MediaRemoteGetProxiedOrigins";
    // The identifier is stored within the same server-queue block that sends. A delivery report
    // that looks it up through that queue has to wait for this block, so it cannot compare against
    // a stale value. A refused send leaves the earlier identifier unchanged.
    if (auto identifier = send(request, "get proxied origins")) lastProxiedOriginsRequestMessageIdentifier_ = *identifier;
}

void YMRDaemonServer::connectivityChanged(bool connected) {
    checker_.assertCurrent();
    if (connected) {
        kYMRDLog.log("[YMRD] Connectivity state changed to connected; refreshing media remote state.");
        requestProxiedOrigins();
        return;
    }
    kYMRDLog.log("[YMRD] Connectivity state changed to disconnected; clearing media remote state.");
    // Each controller enters the pending table before it is told to unregister, so its completion
    // report finds the entry however soon it comes.
    for (auto& [key, controller] : originControllers_) {
        pendingRemovalOriginControllers_[key] = controller;
        controller->unregisterMediaRemoteOrigin();
    }
    // Cleared after the loop because erasing inside a range-for would invalidate the iteration.
    // Controllers still unregistering are kept alive by the pending table.
    originControllers_.clear();
}

// Makes the live table match the phone's full list. Suppose 1 and 2 are live, 3 is pending removal
// and the list names 2, 3 and 4: 2 is left alone, 3 is registered again and moved back, 4 is
// created and asked for its state, and 1 is retired. An empty list retires every live origin. A
// repeated identifier has no further effect, as its second pass finds the origin already live.
void YMRDaemonServer::handleSetProxiedOrigins(const companion::Protobuf& message) {
    checker_.assertCurrent();
    // Any proxied origins message ends the back-off, so the next time-out starts again from the
    // initial interval.
    proxiedOriginsRetryInterval_ = YMRDaemonOriginController::kInitialRetryInterval;
    std::set<std::int32_t> seen;
    for (auto& info : originInfosIn(message)) {
        // Copied first because info is moved into the new controller below while the key is still
        // needed.
        const std::int32_t key = info.uniqueIdentifier;
        if (auto pending = pendingRemovalOriginControllers_.find(key); pending != pendingRemovalOriginControllers_.end()) {
            kYMRDLog.log("[YMRD] Pending removal origin %{public}d came back. Re-registering the orgin.", key);
            pending->second->registerMediaRemoteOrigin();
            // The same controller object is reused; its pending entry goes only after the live
            // table holds a reference.
            originControllers_[key] = pending->second;
            pendingRemovalOriginControllers_.erase(pending);
        } else if (!originControllers_.contains(key)) {
            auto controller = YMRDaemonOriginController::create(std::move(info), weak_from_this(), serialQueue_);
            controller->registerMediaRemoteOrigin();
            originControllers_[key] = controller;
            sendGetState(*controller);
        }
        seen.insert(key);
    }
    // Retires live origins the list did not name. The entry is erased last, so the controller has
    // an owner throughout the unregister call, and erase returns the next valid iterator.
    for (auto it = originControllers_.begin(); it != originControllers_.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        pendingRemovalOriginControllers_[it->first] = it->second;
        it->second->unregisterMediaRemoteOrigin();
        it = originControllers_.erase(it);
    }
}

void YMRDaemonServer::handleUpdateProxiedOrigins(const companion::Protobuf& message) {
    checker_.assertCurrent();
    // Changes details of live origins only. It creates and retires nothing, and ignores an origin
    // that is unknown or pending removal.
    for (auto& info : originInfosIn(message))
        if (auto live = originControllers_.find(info.uniqueIdentifier); live != originControllers_.end())
            live->second->updateWithOriginInfo(std::move(info));
}

void YMRDaemonServer::handleSetState(const companion::Protobuf& message) {
    checker_.assertCurrent();
    // Only the live table is searched, so state for an origin pending removal is dropped.
    forwardToOrigin<mr::YMRPBSetState>(originControllers_, message, &YMRDaemonOriginController::handleMediaRemoteSetStateMessage);
}

void YMRDaemonServer::handleSetArtwork(const companion::Protobuf& message) {
    checker_.assertCurrent();
    tracePoint(mr::kTraceSetArtwork);
    forwardToOrigin<mr::YMRPBSetArtwork>(originControllers_, message, &YMRDaemonOriginController::handleMediaRemoteSetArtworkMessage);
}

void YMRDaemonServer::handleSetCloudAvailability(const companion::Protobuf& message) {
    checker_.assertCurrent();
    // Stored before the notification is posted. A client that reacts by fetching is answered
    // through this same serial queue and so sees the new data.
    currentCloudAvailabilityProtobufData_ = message.data();
    if (auto posted = platform::notify::post(mr::kCompanionCloudAvailabilityDidChangeNotification); !posted)
        kYMRDLog.error("[YMRD] Cannot post the cloud availability change: %@", posted.error());
}

void YMRDaemonServer::sendGetState(YMRDaemonOriginController& controller) {
    checker_.assertCurrent();
    mr::OutgoingRequest request;
    request.payload = controller.currentGetStateMessageData();
    request.type = mr::kGetState;
    request.priority = 1;
    request.timeout = mr::kMediaRemoteStateMessageTimeout;
    // The origin is part of the identifier, which keeps requests for different origins apart:
    // origin 7 gives "MediaRemoteGetState-7".
    request.queueOneIdentifier = "MediaRemoteGetState-" + std::to_string(controller.originIdentifier());
    send(request, "get state");
    tracePoint(mr::kTraceGetStateSent1);
    tracePoint(mr::kTraceGetStateSent2);
    tracePoint(mr::kTraceGetStateSent3);
}

void YMRDaemonServer::refreshMediaRemoteStateIfNecessary() {
    // Callable from any queue, because the origin table is read only inside this block. Nothing is
    // sent while the phone is disconnected.
    serialQueue_.async([self = shared_from_this()] {
        if (!self->messageCenter_->isConnected()) return;
        for (auto& [key, controller] : self->originControllers_) self->sendGetState(*controller);
    });
}

// Touches no state confined to the server queue, so it sends straight from the calling queue.
void YMRDaemonServer::prewarmCompanionSystemMusicApp() {
    mr::OutgoingRequest request;
    request.type = mr::kPrewarmSystemMusicApp;
    request.priority = 3;
    request.timeout = mr::kPrewarmSystemMusicAppMessageTimeout;
    request.skipStorage = true;
    request.queueOneIdentifier = "PrewarmSystemMusicApp";
    send(request, "prewarm");
}

void YMRDaemonServer::fetchCompanionCloudAvailabilityWithCompletionHandler(common::OnceCallback<void(std::optional<common::Bytes>)> reply) {
    // The reply is called on the server queue, after any availability message queued earlier. It
    // receives no value until the phone has sent its first one.
    serialQueue_.async([self = shared_from_this(), reply = std::move(reply)]() mutable {
        std::move(reply)(self->currentCloudAvailabilityProtobufData_);
    });
}

void YMRDaemonServer::discoverAndConnectEndpoints() {
    mr::OutgoingRequest request;
    request.type = mr::kDiscoverAndConnectEndpoints;
    request.priority = 2;
    request.timeout = mr::kMediaRemoteCommandMessageTimeout;
    request.skipStorage = true;
    request.queueOneIdentifier = "DiscoverAndConnectEndpoints";
    send(request, "discover and connect");
}

void YMRDaemonServer::fetchTrackAssetAvailabilityForTrackPID(std::int64_t trackPID, common::OnceCallback<void(std::int64_t)> reply) {
    // Answered from the local manager without asking the phone; the reply is called before this
    // method returns, on the caller's queue.
    std::move(reply)(static_cast<std::int64_t>(mr::TrackAssetAvailabilityManager::shared().availabilityForTrackPID(trackPID)));
}

void YMRDaemonServer::originControllerRequestArtwork(YMRDaemonOriginController& controller) {
    checker_.assertCurrent();
    mr::OutgoingRequest request;
    request.payload = mr::YMRPBGetArtwork().data();
    request.type = mr::kGetArtwork;
    request.priority = 3;
    request.timeout = mr::kMediaRemoteStateMessageTimeout;
    request.queueOneIdentifier = "MediaRemoteGetArtwork-" + std::to_string(controller.originIdentifier());
    send(request, "get artwork");
    tracePoint(mr::kTraceGetArtworkSent);
}

void YMRDaemonServer::originControllerDidUnregisterMediaRemoteOrigin(YMRDaemonOriginController& controller) {
    checker_.assertCurrent();
    // Only the controller itself: one that came back lives in the other map now.
    auto pending = pendingRemovalOriginControllers_.find(controller.originIdentifier());
    // Comparing addresses protects a different controller filed under the same identifier. Erasing
    // may release the last reference, so the controller must not be used after this point.
    if (pending != pendingRemovalOriginControllers_.end() && pending->second.get() == &controller)
        pendingRemovalOriginControllers_.erase(pending);
}

// Sorts delivery reports. Success needs nothing here, a timed-out proxied origins request is
// retried, and any other failure is passed to the command result table.
void YMRDaemonServer::messageCenterDidSend(const std::string& identifier, const std::optional<common::Error>& error) {
    if (!error) return;
    const bool timedOut = error->domain() == mr::kMessageCenterErrorDomain && error->code() == mr::kMessageCenterErrorTimedOut;
    // The server queue is consulted only for time-outs. The wait is synchronous, so this method
    // must not be called on the server queue, which would then wait for itself.
    const bool proxiedOriginsRequest =
        timedOut && serialQueue_.syncValue([&] { return lastProxiedOriginsRequestMessageIdentifier_ == identifier; });
    if (!proxiedOriginsRequest) {
        // The failed message may have been a state or artwork request with no handler waiting, so
        // the last argument tells the lookup not to complain when it finds none.
        invokeCommandResultHandler(identifier, 0, {mr::kHandlerStatusCommandFailed}, true, false, false);
        return;
    }
    kYMRDLog.log("[YMRD] Retrying proxied origins request because previous message (%{public}@) timed out.", identifier);
    // Sent again after a back-off, so a phone that stays away is not asked in a tight loop.
    serialQueue_.async([self = shared_from_this()] {
        // Doubles the wait, keeping it between the initial and the maximum interval. If those were
        // 1 and 10 seconds, successive time-outs would wait 2, 4, 8, 10 and 10 seconds.
        self->proxiedOriginsRetryInterval_ = std::min(std::max(2 * self->proxiedOriginsRetryInterval_, YMRDaemonOriginController::kInitialRetryInterval),
                                                      YMRDaemonOriginController::kMaximumRetryInterval);
        kYMRDLog.log("[YMRD] Asking for the proxied origins again in %.2fs.", self->proxiedOriginsRetryInterval_);
        std::weak_ptr<YMRDaemonServer> weak = self;
        // The timer holds the server weakly, so a waiting retry does not prolong its life. The
        // connection is checked again when it fires; if the phone is away then, nothing is sent
        // and the retries stop until it reconnects.
        self->serialQueue_.after(seconds(self->proxiedOriginsRetryInterval_), [weak] {
            if (auto server = weak.lock()) server->requestProxiedOrigins();
        });
    });
}

}  // namespace tiklomediaremoted
