/*
 * Keeps the library and complication stores of the paired device in step with the phone. Store
 * callbacks move onto one queue, where a change becomes messages in the device's outgoing list,
 * its sequence number goes into the store's status, and the wrapper is asked for a sync. The
 * wrapper answers with session callbacks (start, messages, end) that share the session members, so
 * a session has to end before another starts. Outgoing messages get their payload as they are
 * sent; incoming ones are gathered first and applied once their session has succeeded, or at the
 * next start.
 */
#include "daemons/tiklotimekitd/YTKDSyncController.h"

#include <algorithm>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "daemons/tiklotimekitd/YTKDActivityTracker.h"
#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/YTKDCollectionStoreKey.h"
#include "daemons/tiklotimekitd/YTKDCompanionRelayClient.h"
#include "daemons/tiklotimekitd/YTKDServiceSupport.h"
#include "daemons/tiklotimekitd/YTKDSyncPayloads.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Complications.h"
#include "platform/clockface/FaceStyles.h"
#include "platform/clockface/Logging.h"
#include "platform/dispatch/Semaphore.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
using Type = YTKDSyncMessageType;

// A busy marker begun under one of these names needs its matching end. The requested marker spans
// from the first request to a successful outgoing session, the two session markers span one
// session each.
constexpr std::string_view kBusyMarker = "com.tamsor.ytkd.synccontroller.busy";
constexpr std::string_view kOutgoingSessionRequestedMarker = "com.tamsor.ytkd.synccontroller.outgoingsessionrequested";
constexpr std::string_view kOutgoingSessionMarker = "com.tamsor.ytkd.synccontroller.outgoingsession";
constexpr std::string_view kIncomingSessionMarker = "com.tamsor.ytkd.synccontroller.incomingsession";
constexpr std::string_view kOutgoingSessionActivity = "outgoing-sync-session-activity";

const common::Log& syncLog() { return clockface::logFor(clockface::LogDomain::Sync); }
const char* logBool(bool value) { return value ? "YES" : "NO"; }
std::int64_t typeOf(Type type) { return static_cast<std::int64_t>(type); }

// Gives a device path; code that touches the file system itself has to map it with hostPath first,
// as deviceFileExists does.
std::string fileIn(const std::optional<common::Uuid>& device, std::string_view name) {
    return YTKDSyncDeviceDirectory(device) + "/" + std::string(name);
}
bool deviceFileExists(const std::string& devicePath) {
    // The error_code form does not throw: a file that cannot be examined counts as absent.
    std::error_code ec;
    return std::filesystem::exists(common::fs::hostPath(devicePath), ec);
}

constexpr std::string_view kOutgoingFile = "outgoing-messages.plist";
constexpr std::string_view kIncomingFile = "incoming-messages.plist";
constexpr std::string_view kStoreStatusFile = "store-status.plist";
constexpr std::string_view kComplicationStoreStatusFile = "complication-store-status.plist";

}  // namespace

std::shared_ptr<YTKDSyncController> YTKDSyncController::sharedInstance() {
    static const std::shared_ptr<YTKDSyncController> shared = create();
    return shared;
}

std::shared_ptr<YTKDSyncController> YTKDSyncController::create() {
    // Construction and start are separate because weak_from_this gives an empty pointer until a
    // shared_ptr owns the object, and start hands out such pointers right away.
    std::shared_ptr<YTKDSyncController> controller(new YTKDSyncController());
    controller->start();
    return controller;
}

YTKDSyncController::YTKDSyncController() : wrapper_(YTKDCompanionSyncWrapper::initAsMaster(true)) {}

// The order matters: state on disk is loaded first, then the controller registers with the
// coordinators, and the queued block at the end applies leftover incoming messages before it
// resumes the wrapper, so that they are dealt with ahead of new sessions.
void YTKDSyncController::start() {
    wrapper_->setDelegate(weak_from_this());
    // State left on disk: every device folder named by a UUID, and the one of no device.
    std::vector<DeviceKey> devices{std::nullopt};
    std::error_code ec;
    // If the sync directory cannot be opened the iterator starts at its end, and only the entry
    // for no device remains.
    for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(YTKDSyncDirectory()), ec))
        if (auto uuid = common::Uuid::parse(entry.path().filename().string()); uuid && entry.is_directory(ec)) devices.push_back(*uuid);
    queue_.sync([&] {
        // These calls are made for their side effect: the first use creates the object for the
        // device's file and keeps it in the map. A device without the file gets its object when
        // something first asks for it.
        for (const DeviceKey& device : devices)
            if (deviceFileExists(fileIn(device, kOutgoingFile))) queueOutgoingMessageList(device);
        for (const DeviceKey& device : devices)
            if (deviceFileExists(fileIn(device, kIncomingFile))) queueIncomingMessageList(device);
        for (const DeviceKey& device : devices)
            if (deviceFileExists(fileIn(device, kStoreStatusFile))) queueStoreStatus(device);
        for (const DeviceKey& device : devices)
            if (deviceFileExists(fileIn(device, kComplicationStoreStatusFile))) queueComplicationStoreStatus(device);
    });
    YTKDCollectionCoordinator::sharedInstance().addCollectionLifecycleObserver(weak_from_this());
    YTKDComplicationStoreCoordinator::sharedInstance().addComplicationCollectionLifecycleObserver(weak_from_this());
    onQueueAsync([this] {
        queueApplyIncomingMessageLists();
        wrapper_->resume();
        // Needed for work from an earlier run, such as unsent messages or a pending reset, which
        // no store callback would announce again.
        queueRequestSyncIfNecessary();
        queueRunRelayServer();
    });
}

void YTKDSyncController::queueRunRelayServer() {
    checker_.assertCurrent();
    // The listener belongs to the controller, so its handler holds a weak reference; a strong one
    // would form a cycle. If the listener cannot be had, syncing goes on without the relay.
    std::weak_ptr<YTKDSyncController> weak = weak_from_this();
    YTKDServeEntitledClients(relayListener_, clockface::kCompanionRelayMachService, clockface::kCompanionRelayClientEntitlement, queue_,
                             syncLog(), [weak](platform::ipc::Connection connection, platform::ipc::Peer) {
                                 if (auto self = weak.lock()) self->queueAcceptRelayConnection(std::move(connection));
                             });
}

void YTKDSyncController::queueAcceptRelayConnection(platform::ipc::Connection connection) {
    checker_.assertCurrent();
    auto client = YTKDCompanionRelayClient::initWithConnection(std::move(connection), wrapper_);
    std::weak_ptr<YTKDSyncController> weak = weak_from_this();
    // The client comes in as an argument and is not captured, since a handler holding its own
    // client would keep it alive. The removal is queued because relayClients_ is changed on the
    // queue only.
    client->setInvalidationHandler([weak](std::shared_ptr<YTKDCompanionRelayClient> gone) {
        if (auto self = weak.lock())
            self->onQueueAsync([self, gone] { std::erase(self->relayClients_, gone); });
    });
    // Listed before it is resumed, so that an invalidation right after finds the client in the
    // list to erase.
    relayClients_.push_back(client);
    client->resume();
}

void YTKDSyncController::onQueueAsync(common::OnceCallback<void()> work) {
    // The block holds the controller until the work has run, which is why callers may capture a
    // plain this. The work runs inside the general busy marker.
    YTKDAsyncWithBusyMarker(queue_, kBusyMarker, [self = shared_from_this(), work = std::move(work)]() mutable { std::move(work)(); });
}

// Queued behind the work submitted before it, and without a busy marker of its own.
void YTKDSyncController::flush(common::OnceCallback<void()> callback) { queue_.async(std::move(callback)); }

// Per-device objects, made on first use.

YTKDMessageList& YTKDSyncController::queueOutgoingMessageList(const DeviceKey& device) {
    checker_.assertCurrent();
    // Indexing adds an empty slot for an unknown device, which is then filled. The list lives on
    // the heap behind a unique_ptr, so the session's raw pointer to it stays good when other
    // devices are added to the map.
    auto& list = outgoingMessageLists_[device];
    if (!list) list = std::make_unique<YTKDMessageList>(fileIn(device, kOutgoingFile));
    return *list;
}

YTKDMessageList& YTKDSyncController::queueIncomingMessageList(const DeviceKey& device) {
    checker_.assertCurrent();
    auto& list = incomingMessageLists_[device];
    if (!list) list = std::make_unique<YTKDMessageList>(fileIn(device, kIncomingFile));
    return *list;
}

YTKDStoreStatus& YTKDSyncController::queueStoreStatus(const DeviceKey& device) {
    checker_.assertCurrent();
    // Heap-allocated for the same reason as the message lists: a session keeps a raw pointer to
    // the status.
    auto& status = storeStatuses_[device];
    if (!status) status = std::make_unique<YTKDStoreStatus>(fileIn(device, kStoreStatusFile));
    return *status;
}

YTKDStoreStatus& YTKDSyncController::queueComplicationStoreStatus(const DeviceKey& device) {
    checker_.assertCurrent();
    // Kept apart from the library's status because the complication store counts its own sequence
    // numbers and can need a reset by itself.
    auto& status = complicationStoreStatuses_[device];
    if (!status) status = std::make_unique<YTKDStoreStatus>(fileIn(device, kComplicationStoreStatusFile));
    return *status;
}

// Store check-outs: the coordinators answer on their own queues, so waiting here is safe.

std::shared_ptr<YTKDCollectionStore> YTKDSyncController::queueCheckoutLibraryStore(const DeviceKey& device) {
    checker_.assertCurrent();
    auto& coordinator = YTKDCollectionCoordinator::sharedInstance();
    // A known store is checked out once more, so that either path leaves one check-out, which
    // queueRelinquish gives back at the end of the session.
    if (auto known = stores_.find(device); known != stores_.end()) {
        coordinator.checkoutStore(known->second);
        return known->second;
    }
    // Result and semaphore are shared with the callback: it may still be returning from signal()
    // when this method has gone on and dropped its own references.
    auto handed = std::make_shared<std::shared_ptr<YTKDCollectionStore>>();
    auto done = std::make_shared<platform::Semaphore>();
    coordinator.checkoutStoreForCollectionIdentifier(std::string(clockface::kCollectionIdentifierLibraryFaces), device,
                                                     [handed, done](std::shared_ptr<YTKDCollectionStore> store) {
                                                         *handed = std::move(store);
                                                         done->signal();
                                                     });
    done->wait();
    // Only a store that was really handed over is remembered. After a null answer the caller gets
    // null, and the next call asks the coordinator again.
    if (*handed) stores_[device] = *handed;
    return *handed;
}

std::shared_ptr<YTKDComplicationStore> YTKDSyncController::queueCheckoutComplicationStore(const DeviceKey& device) {
    checker_.assertCurrent();
    auto& coordinator = YTKDComplicationStoreCoordinator::sharedInstance();
    if (auto known = complicationStores_.find(device); known != complicationStores_.end()) {
        coordinator.checkoutStore(known->second);
        return known->second;
    }
    // Same hand-over as for the library store: the callback co-owns both objects, and a null
    // result is returned but not remembered.
    auto handed = std::make_shared<std::shared_ptr<YTKDComplicationStore>>();
    auto done = std::make_shared<platform::Semaphore>();
    coordinator.checkoutStoreForComplicationCollectionIdentifier(
        std::string(clockface::kComplicationCollectionIdentifierRemoteComplications), device,
        [handed, done](std::shared_ptr<YTKDComplicationStore> store) {
            *handed = std::move(store);
            done->signal();
        });
    done->wait();
    if (*handed) complicationStores_[device] = *handed;
    return *handed;
}

void YTKDSyncController::queueRelinquish(const std::shared_ptr<YTKDCollectionStore>& store,
                                         const std::shared_ptr<YTKDComplicationStore>& complications) {
    // Either store may be null, since a check-out can come back empty; such a one has nothing to
    // give back.
    if (store) YTKDCollectionCoordinator::sharedInstance().relinquishStore(store);
    if (complications) YTKDComplicationStoreCoordinator::sharedInstance().relinquishStore(complications);
}

// Lifecycle notifications.

void YTKDSyncController::collectionStoreHasBeenCreated(std::shared_ptr<YTKDCollectionStore> store) {
    // Stores of other collections are not synced, so they get neither an entry nor an observer.
    if (store->collectionIdentifier() != clockface::kCollectionIdentifierLibraryFaces) return;
    onQueueAsync([this, store] {
        stores_[store->deviceUUID()] = store;
        // The number passed along is the one the status holds from the last recorded change, so
        // the store learns how far this observer has come.
        store->setSyncObserver(shared_from_this(), queueStoreStatus(store->deviceUUID()).seqId());
    });
}

void YTKDSyncController::collectionStoreWillBePurged(std::shared_ptr<YTKDCollectionStore> store) {
    if (store->collectionIdentifier() != clockface::kCollectionIdentifierLibraryFaces) return;
    // Waits, so that the observer and the map entry are gone before the purge proceeds. A caller
    // already on this queue would wait for itself.
    queue_.sync([&] {
        store->clearSyncObserver();
        stores_.erase(store->deviceUUID());
    });
}

void YTKDSyncController::complicationCollectionStoreHasBeenCreated(std::shared_ptr<YTKDComplicationStore> store) {
    // Takes every complication store it is told of; there is no filter by identifier as there is
    // for the library.
    onQueueAsync([this, store] {
        complicationStores_[store->deviceUUID()] = store;
        store->setSyncObserver(shared_from_this(), queueComplicationStoreStatus(store->deviceUUID()).seqId());
    });
}

void YTKDSyncController::complicationCollectionStoreWillBePurged(std::shared_ptr<YTKDComplicationStore> store) {
    // Synchronous for the same reason as with the library store: nothing here may hold on to the
    // store once the purge goes ahead.
    queue_.sync([&] {
        store->clearSyncObserver();
        complicationStores_.erase(store->deviceUUID());
    });
}

// Store changes: the message carries no content, so a queued one sends the state at sending time.

void YTKDSyncController::queueHandleStoreChange(Status status, std::vector<YTKDSyncMessage> messages, SeqId seqId) {
    checker_.assertCurrent();
    YTKDMessageList& list = queueOutgoingMessageList(wrapper_->pairedDevice());
    // The messages are queued before the sequence number is recorded, so the status does not claim
    // a change whose message is not in the list yet. The messages may be empty, in which case only
    // the number moves on.
    for (const YTKDSyncMessage& message : messages) list.enqueueMessage(message);
    (status == Status::Library ? queueStoreStatus(wrapper_->pairedDevice()) : queueComplicationStoreStatus(wrapper_->pairedDevice()))
        .setSeqId(seqId);
    queueRequestSyncIfNecessary();
}

void YTKDSyncController::collectionStoreLoadOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid>, std::optional<common::Uuid>,
                                                         FacesByUUID, SeqId, Acknowledge acknowledge) {
    // Nothing to send: the phone learns the library through sessions. The store waits for the
    // acknowledgement before it lets go of what it handed over.
    std::move(acknowledge)();
}

void YTKDSyncController::collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore&, std::optional<common::Uuid> selectedUUID, SeqId seqId) {
    syncLog().log("collectionStore (seqId = %u) did update selected uuid: %@", seqId, deviceText(selectedUUID));
    onQueueAsync([this, seqId] { queueHandleStoreChange(Status::Library, {YTKDSyncMessage::messageOfType(typeOf(Type::SelectedFace))}, seqId); });
}

void YTKDSyncController::collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid>, SeqId seqId) {
    syncLog().log("collectionStore (seqId = %u) did update ordered uuids", seqId);
    onQueueAsync([this, seqId] { queueHandleStoreChange(Status::Library, {YTKDSyncMessage::messageOfType(typeOf(Type::FaceOrder))}, seqId); });
}

void YTKDSyncController::collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore&, common::Uuid uuid,
                                                                              clockface::FaceConfiguration configuration, SeqId seqId) {
    syncLog().log("collectionStore (seqId = %u) did update face for uuid '%@' with configuration: %@", seqId, uuid, configuration.description());
    onQueueAsync([this, uuid, seqId] {
        queueHandleStoreChange(Status::Library, {YTKDSyncMessage::messageOfType(typeOf(Type::UpdateFaceConfiguration), uuid)}, seqId);
    });
}

void YTKDSyncController::collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore&, common::Uuid uuid,
                                                                                  std::optional<std::string> resourceDirectory,
                                                                                  SeqId seqId, Acknowledge acknowledge) {
    syncLog().log("collectionStore (seqId = %u) did update face for uuid '%@' with resource directory: %@", seqId, uuid,
                  resourceDirectory.value_or("(null)"));
    onQueueAsync([this, uuid, seqId, acknowledge = std::move(acknowledge)]() mutable {
        queueHandleStoreChange(Status::Library, {YTKDSyncMessage::messageOfType(typeOf(Type::UpdateFaceResourceDirectory), uuid)}, seqId);
        // Acknowledged only after the message is queued and the number recorded. The lambda is
        // mutable because calling the one-shot callback consumes it.
        std::move(acknowledge)();
    });
}

void YTKDSyncController::collectionStoreDidAddFace(YTKDCollectionStore&, std::optional<clockface::Face> face, common::Uuid uuid, SeqId seqId) {
    syncLog().log("collectionStore (seqId = %u) did add face for uuid '%@': %@", seqId, uuid, face ? face->description() : "(null)");
    onQueueAsync([this, uuid, seqId] {
        // A new face also changes the order, and AddFace does not say where the face belongs, so
        // FaceOrder follows it. Both messages belong to the same sequence number.
        queueHandleStoreChange(Status::Library,
                               {YTKDSyncMessage::messageOfType(typeOf(Type::AddFace), uuid), YTKDSyncMessage::messageOfType(typeOf(Type::FaceOrder))},
                               seqId);
    });
}

void YTKDSyncController::collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore&, std::int32_t style, common::Uuid uuid, SeqId seqId,
                                                             Acknowledge acknowledge) {
    syncLog().log("collectionStore (seqId = %u) did remove face of style %@ for uuid '%@'", seqId, clockface::faceStyleDescription(style), uuid);
    onQueueAsync([this, uuid, seqId, acknowledge = std::move(acknowledge)]() mutable {
        queueHandleStoreChange(Status::Library, {YTKDSyncMessage::messageOfType(typeOf(Type::RemoveFace), uuid)}, seqId);
        // As with resource directories, the store hears back once the removal is in the outgoing
        // list.
        std::move(acknowledge)();
    });
}

void YTKDSyncController::collectionStoreDidUpgradeFace(YTKDCollectionStore&, clockface::Face face, common::Uuid uuid, SeqId seqId) {
    syncLog().log("collectionStore (seqId = %u) did upgrade face for uuid '%@': %@", seqId, uuid, face.description());
    onQueueAsync([this, uuid, seqId] {
        queueHandleStoreChange(Status::Library, {YTKDSyncMessage::messageOfType(typeOf(Type::UpgradeFace), uuid)}, seqId);
    });
}

void YTKDSyncController::collectionStoreDidSuppressNotificationForSeqId(YTKDCollectionStore&, SeqId seqId) {
    syncLog().log("collectionStore seqId = %u", seqId);
    // Nothing is to be sent, but the number must still follow the store; otherwise the status
    // would lag behind a change that was deliberately kept quiet.
    onQueueAsync([this, seqId] { queueHandleStoreChange(Status::Library, {}, seqId); });
}

void YTKDSyncController::complicationStoreDidUpdateLocalizableSampleTemplate(YTKDComplicationStore&, clockface::ComplicationTemplate,
                                                                             std::string clientIdentifier, std::int64_t family, SeqId seqId) {
    syncLog().log("complicationStore did update template of family %@ for client '%@'",
                  std::string(clockface::stringForComplicationFamily(family).value_or("unknown")), clientIdentifier);
    onQueueAsync([this, clientIdentifier = std::move(clientIdentifier), family, seqId]() mutable {
        // The family travels with the message because the template is looked up by client and
        // family together when the message is sent.
        queueHandleStoreChange(Status::Complication,
                               {YTKDSyncMessage::messageOfType(typeOf(Type::ComplicationSampleTemplate), std::move(clientIdentifier), family)}, seqId);
    });
}

void YTKDSyncController::complicationStoreDidRemoveComplicationForClientIdentifier(YTKDComplicationStore&, std::string clientIdentifier,
                                                                                   SeqId seqId) {
    syncLog().log("complicationStore did remove complication for client '%@'", clientIdentifier);
    onQueueAsync([this, clientIdentifier = std::move(clientIdentifier), seqId]() mutable {
        // No family is given: the removal concerns the client as a whole.
        queueHandleStoreChange(Status::Complication,
                               {YTKDSyncMessage::messageOfType(typeOf(Type::RemoveComplication), std::move(clientIdentifier), std::nullopt)}, seqId);
    });
}

void YTKDSyncController::complicationStoreDidSuppressNotificationForSeqId(YTKDComplicationStore&, SeqId seqId) {
    syncLog().log("complicationStore seqId is now %u", seqId);
    // Advances the complication status alone; the library's number is untouched.
    onQueueAsync([this, seqId] { queueHandleStoreChange(Status::Complication, {}, seqId); });
}

// Sync requests.

void YTKDSyncController::queueRequestSyncIfNecessary(bool forceDeltaRequest) {
    checker_.assertCurrent();
    const DeviceKey device = wrapper_->pairedDevice();
    const bool collection = queueStoreStatus(device).needsResetSync();
    const bool complication = queueComplicationStoreStatus(device).needsResetSync();
    // One store in need is enough for a reset, which covers both stores. It takes precedence over
    // a delta sync because the session it leads to drops the queued deltas and sends the full
    // state.
    if (collection || complication) {
        syncLog().log("requesting reset sync (needed for collection: %{public}s, complication: %{public}s)", logBool(collection), logBool(complication));
        wrapper_->requestResetSync();
        // A reset request is guarded only when this side is the master, while a delta request
        // below is guarded in either role.
        if (wrapper_->isMaster()) queueBeginGuardingOutgoingSessionRequest();
        return;
    }
    // With an empty list and no force nothing is requested. Force asks for a delta sync even then,
    // which a failed incoming session relies on.
    if (queueOutgoingMessageList(device).hasMessages() || forceDeltaRequest) {
        wrapper_->requestDeltaSync();
        queueBeginGuardingOutgoingSessionRequest();
    }
}

void YTKDSyncController::queueBeginGuardingOutgoingSessionRequest() {
    // Requests can pile up before a session comes: three changes in a row still begin one marker
    // and one activity, which a single end then closes.
    if (guardingOutgoingSessionRequest_) return;
    YTKDBeginBusyMarker(kOutgoingSessionRequestedMarker);
    YTKDActivityTracker::sharedInstance().beginActivity(std::string(kOutgoingSessionActivity));
    guardingOutgoingSessionRequest_ = true;
}

void YTKDSyncController::queueEndGuardingOutgoingSessionRequest() {
    // Reached after a successful outgoing session, including one that nobody here requested, hence
    // the check. After a failed session the guard stays up for the repeated request.
    if (!guardingOutgoingSessionRequest_) return;
    YTKDEndBusyMarker(kOutgoingSessionRequestedMarker);
    YTKDActivityTracker::sharedInstance().endActivity(std::string(kOutgoingSessionActivity));
    guardingOutgoingSessionRequest_ = false;
}

// Outgoing sessions.

void YTKDSyncController::outgoingSyncSessionDidStart(bool isResetSync) {
    YTKDBeginBusyMarker(kOutgoingSessionMarker);
    // Synchronous, so that stores, list and enumerator are in place before the wrapper asks for
    // the first message.
    queue_.sync([&] {
        const DeviceKey device = wrapper_->pairedDevice();
        syncLog().log("outgoing session (reset=%{public}s) did start for device with UUID: %@", logBool(isResetSync), deviceText(device));
        sessionStore_ = queueCheckoutLibraryStore(device);
        sessionComplicationStore_ = queueCheckoutComplicationStore(device);
        sessionStoreStatus_ = &queueStoreStatus(device);
        sessionComplicationStoreStatus_ = &queueComplicationStoreStatus(device);
        sessionIsResetSync_ = isResetSync;
        if (isResetSync) {
            // The queued deltas are superseded by the full state put together below. Changes that
            // arrive during the session go into this list again and wait for the next one.
            queueOutgoingMessageList(device).clearAllMessages();
            // Built without a file, since it can be made anew from the stores: if the session
            // fails, the reset flags stay set and another reset is requested.
            sessionResetList_ = std::make_unique<YTKDMessageList>(std::nullopt);
            if (sessionStore_)
                for (const common::Uuid& uuid : sessionStore_->orderedUUIDs())
                    sessionResetList_->enqueueMessage(YTKDSyncMessage::messageOfType(typeOf(Type::AddFace), uuid));
            // Order and selection refer to faces, so they follow the AddFace messages. Two faces
            // and one complication client give 2 + 1 + 1 + 1 = 5 messages.
            sessionResetList_->enqueueMessage(YTKDSyncMessage::messageOfType(typeOf(Type::FaceOrder)));
            sessionResetList_->enqueueMessage(YTKDSyncMessage::messageOfType(typeOf(Type::SelectedFace)));
            if (sessionComplicationStore_)
                for (std::string& client : sessionComplicationStore_->clients())
                    sessionResetList_->enqueueMessage(
                        YTKDSyncMessage::messageOfType(typeOf(Type::ComplicationSampleData), std::move(client), std::nullopt));
            sessionMessageList_ = sessionResetList_.get();
        } else {
            sessionMessageList_ = &queueOutgoingMessageList(device);
        }
        estimatedNumberOfMessagesToSend_ = sessionMessageList_->count();
        countOfSentMessages_ = 0;
        syncLog().log("estimated number of messages to send: %lu", static_cast<unsigned long>(estimatedNumberOfMessagesToSend_));
        // Merging entries while the enumerator walks the list would upset both the walk and the
        // count of sent messages that is cleared at the end. Coalescing resumes in
        // outgoingSyncSessionDidEnd.
        sessionMessageList_->suspendCoalescing();
        outgoingSessionMessageEnumerator_.emplace(sessionMessageList_->messageEnumerator());
    });
}

std::optional<YTKDSyncMessage> YTKDSyncController::outgoingSyncSessionGetNextMessage() {
    std::optional<YTKDSyncMessage> message = queue_.syncValue([this]() -> std::optional<YTKDSyncMessage> {
        // Without a session there is no enumerator, and the answer is the same as at the end of
        // the list.
        if (!outgoingSessionMessageEnumerator_) return std::nullopt;
        std::optional<YTKDSyncMessage> next = outgoingSessionMessageEnumerator_->nextObject();
        if (!next) return std::nullopt;
        ++countOfSentMessages_;
        // Guards the division. With an estimate of 5 the third message reports 0.6; a sixth,
        // should the list have grown since, would give 1.2 and is capped at 1.0.
        if (estimatedNumberOfMessagesToSend_ != 0) {
            const double progress = static_cast<double>(countOfSentMessages_) / static_cast<double>(estimatedNumberOfMessagesToSend_);
            syncLog().log("progress: %lu / %lu => %f", static_cast<unsigned long>(countOfSentMessages_),
                          static_cast<unsigned long>(estimatedNumberOfMessagesToSend_), progress);
            next->progress = std::min(progress, 1.0);
        }
        // The payload is read from the stores now and not when the change was queued. It needs
        // both stores, so if either check-out failed the message goes out as it was queued.
        if (sessionStore_ && sessionComplicationStore_) queueAddPayloadToMessage(*next, *sessionStore_, *sessionComplicationStore_);
        return next;
    });
    syncLog().log("outgoing session get next message: returning %@", message ? message->description() : "(null)");
    return message;
}

void YTKDSyncController::queueAddPayloadToMessage(YTKDSyncMessage& message, YTKDCollectionStore& store, YTKDComplicationStore& complications) {
    switch (static_cast<Type>(message.messageType)) {
    case Type::AddFace:
    // Both types send the whole archived face, while a configuration change sends JSON and a new
    // resource directory sends only the zipped files.
    case Type::UpgradeFace: message.payloadData = YTKDArchiveDataForFace(store.faceForUUID(message.faceUUID)); break;
    case Type::UpdateFaceConfiguration: message.payloadData = YTKDJSONDataForFace(store.faceForUUID(message.faceUUID)); break;
    case Type::UpdateFaceResourceDirectory: {
        auto face = store.faceForUUID(message.faceUUID);
        // A face that has gone since, or has no directory, leaves the message without a payload.
        message.payloadData = face && face->resourceDirectory() ? YTKDZippedResourceData(*face->resourceDirectory()) : std::nullopt;
        break;
    }
    case Type::SelectedFace: message.payloadData = YTKDDataForUUID(store.selectedUUID()); break;
    case Type::FaceOrder: message.payloadData = YTKDJSONDataForUUIDs(store.orderedUUIDs()); break;
    case Type::ComplicationSampleData: {
        auto sampleData = complications.complicationSampleDataForClientID(message.complicationClientID);
        message.payloadData = sampleData ? YTKDArchiveDataForSampleData(*sampleData) : std::nullopt;
        break;
    }
    case Type::ComplicationSampleTemplate: {
        // A message without a family is looked up as family 0.
        auto sample = complications.sampleTemplateForClientIdentifier(message.complicationClientID, message.complicationFamily.value_or(0));
        message.payloadData = sample ? YTKDArchiveDataForSampleTemplate(*sample) : std::nullopt;
        break;
    }
    // Types such as RemoveFace and RemoveComplication say everything with the identifier they
    // carry, so any payload is cleared.
    default: message.payloadData.reset(); break;
    }
}

void YTKDSyncController::outgoingSyncSessionDidEnd(bool success, const std::optional<common::Error>&) {
    syncLog().log("outgoing session end (success=%{public}s)", logBool(success));
    onQueueAsync([this, success] {
        if (success) {
            if (sessionIsResetSync_) {
                // A completed reset has sent the state of both stores, so neither needs one any
                // longer. A delta session leaves the flags alone.
                if (sessionStoreStatus_) sessionStoreStatus_->setNeedsResetSync(false);
                if (sessionComplicationStoreStatus_) sessionComplicationStoreStatus_->setNeedsResetSync(false);
            }
            // Only what was sent is cleared: with 5 sent and 7 now in the list, the 2 queued
            // meanwhile remain for a later session. The minimum covers a list that has become
            // shorter than the count. In a reset this touches the temporary list, not the device's
            // outgoing one.
            if (sessionMessageList_) sessionMessageList_->clearMessageCount(std::min(countOfSentMessages_, sessionMessageList_->count()));
            queueEndGuardingOutgoingSessionRequest();
            queueValidateLibraryFaces();
        } else {
            // Nothing has been cleared, so the same messages, or the same reset, are requested
            // once more.
            queueRequestSyncIfNecessary();
        }
        // The enumerator goes first, before coalescing may change the list again and before
        // queueClearSession destroys the reset list it may be walking.
        outgoingSessionMessageEnumerator_.reset();
        if (sessionMessageList_) sessionMessageList_->resumeCoalescing();
        queueClearSession();
        YTKDEndBusyMarker(kOutgoingSessionMarker);
    });
}

void YTKDSyncController::outgoingSyncSessionRestart() {
    queue_.sync([this] {
        if (!sessionMessageList_) return;
        syncLog().log("outgoing session restarts: sending its %lu messages again from the first",
                      static_cast<unsigned long>(sessionMessageList_->count()));
        // A new enumerator begins at the first message. The counter returns to zero, or messages
        // sent before the restart would be counted, and later cleared, twice. The estimate is
        // taken afresh because the list may have grown.
        outgoingSessionMessageEnumerator_.emplace(sessionMessageList_->messageEnumerator());
        countOfSentMessages_ = 0;
        estimatedNumberOfMessagesToSend_ = sessionMessageList_->count();
    });
}

void YTKDSyncController::queueClearSession() {
    // The stores are given back while the session still refers to them. This also serves incoming
    // sessions, where the outgoing counters and the reset list are simply unset.
    queueRelinquish(sessionStore_, sessionComplicationStore_);
    sessionStore_.reset();
    sessionComplicationStore_.reset();
    sessionStoreStatus_ = nullptr;
    sessionComplicationStoreStatus_ = nullptr;
    // Cleared before the reset list is destroyed, since it may point to that very list.
    sessionMessageList_ = nullptr;
    sessionResetList_.reset();
    sessionIsResetSync_ = false;
    estimatedNumberOfMessagesToSend_ = 0;
    countOfSentMessages_ = 0;
}

// Incoming sessions.

void YTKDSyncController::incomingSyncSessionDidStart(bool isResetSync) {
    YTKDBeginBusyMarker(kIncomingSessionMarker);
    // Fills the same session members as an outgoing session and waits until they are set, so that
    // the first message finds its list.
    queue_.sync([&] {
        const DeviceKey device = wrapper_->pairedDevice();
        syncLog().log("incoming session (reset=%{public}s) did start for device with UUID: %@", logBool(isResetSync), deviceText(device));
        sessionStore_ = queueCheckoutLibraryStore(device);
        sessionComplicationStore_ = queueCheckoutComplicationStore(device);
        sessionStoreStatus_ = &queueStoreStatus(device);
        sessionComplicationStoreStatus_ = &queueComplicationStoreStatus(device);
        // This list has a file: messages that a session delivered but that were not applied before
        // the daemon ended are found again by start(), which applies them.
        sessionMessageList_ = &queueIncomingMessageList(device);
        sessionIsResetSync_ = isResetSync;
    });
}

bool YTKDSyncController::incomingSyncSessionApplyMessage(const YTKDSyncMessage& message) {
    syncLog().log("incoming session, enqueuing message: %@", message.description());
    queue_.sync([&] {
        // Messages are only collected here. Nothing reaches the stores until the session has ended
        // in success, so a broken session leaves them unchanged.
        if (sessionMessageList_) sessionMessageList_->enqueueMessage(message);
    });
    return true;
}

// Resets nothing: the request is logged and answered with true.
bool YTKDSyncController::incomingSyncSessionResetDataStore(std::optional<common::Error>&) {
    queue_.sync([] { syncLog().error("incoming session: ignoring unexpected request to reset data store -- should not happen on ridar!"); });
    return true;
}

void YTKDSyncController::incomingSyncSessionRollback() {
    queue_.sync([this] {
        if (!sessionMessageList_) return;
        syncLog().log("incoming session rolled back: dropping the %lu messages it delivered",
                      static_cast<unsigned long>(sessionMessageList_->count()));
        // The session stays open with an empty list, so whatever is delivered after the rollback
        // is collected from scratch.
        sessionMessageList_->clearAllMessages();
    });
}

void YTKDSyncController::incomingSyncSessionDidEnd(bool success, const std::optional<common::Error>&) {
    syncLog().log("incoming session end (success=%{public}s)", logBool(success));
    // Applying the messages is queued, so the wrapper does not wait for it. The session members
    // and the session marker stay in force until this block is done.
    onQueueAsync([this, success] {
        if (success) {
            if (sessionIsResetSync_) {
                if (sessionStoreStatus_) sessionStoreStatus_->setNeedsResetSync(false);
                if (sessionComplicationStoreStatus_) sessionComplicationStoreStatus_->setNeedsResetSync(false);
            }
            // Applied only if the session got both stores; otherwise the messages stay in the
            // list.
            if (sessionMessageList_ && sessionStore_ && sessionComplicationStore_ && sessionStoreStatus_)
                queueApplyIncomingMessageList(*sessionMessageList_, *sessionStore_, *sessionComplicationStore_, *sessionStoreStatus_);
            queueValidateLibraryFaces();
        } else {
            syncLog().log("clearing incoming message list after unsuccessful sync session");
            // An incomplete set must not linger, because the next start would apply whatever the
            // list still holds.
            if (sessionMessageList_) sessionMessageList_->clearAllMessages();
            // Forced, since the outgoing list may well be empty and the lost messages would then
            // not be asked for again.
            queueRequestSyncIfNecessary(true);
        }
        // Comes after the last use of the list, the stores and the flags, all of which it lets go.
        queueClearSession();
        YTKDEndBusyMarker(kIncomingSessionMarker);
    });
}

}  // namespace tiklotimekitd
