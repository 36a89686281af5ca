#include "daemons/tiklotimekitd/YTKDCollectionClient.h"

#include <cstdio>

#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/YTKDClientResources.h"
#include "daemons/tiklotimekitd/YTKDCollectionCoordinator.h"
#include "platform/clockface/FaceStyles.h"
#include "platform/clockface/Logging.h"
#include "platform/clockface/ServiceInterfaces.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
using clockface::Face;
using clockface::FaceConfiguration;

constexpr std::string_view kBusyMarker = "com.tamsor.ytkd.collectionclient.busy";
constexpr std::string_view kRegisterMarker = "com.tamsor.ytkd.collectionclient.register";

const common::Log& clientLog() { return clockface::logFor(clockface::LogDomain::CollectionClient); }

std::string addressLabel(const void* object) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "com.tamsor.ytkd.collectionclient.%p", object);
    return buffer;
}

std::string uuidsText(const std::vector<common::Uuid>& uuids) {
    std::string out = "(";
    for (std::size_t i = 0; i < uuids.size(); ++i) out += (i ? ", " : "") + uuids[i].string();
    return out + ")";
}

}  // namespace

std::shared_ptr<YTKDCollectionClient> YTKDCollectionClient::initWithConnection(platform::ipc::Connection connection, platform::ipc::Peer peer) {
    std::shared_ptr<YTKDCollectionClient> client(new YTKDCollectionClient(std::move(connection), std::move(peer)));
    client->exportInterface();
    return client;
}

YTKDCollectionClient::YTKDCollectionClient(platform::ipc::Connection connection, platform::ipc::Peer peer)
    : queue_(platform::Queue::serial(addressLabel(this))), checker_(queue_), peer_(std::move(peer)), actionsEnqueuedWhileWaitingForStore_(std::string(kBusyMarker)) {
    connection.setTargetQueue(queue_);
    connection_.emplace(std::move(connection));
}

std::string YTKDCollectionClient::storeText() const {
    if (!collectionStore_) return "<none,none>";
    return "<" + collectionStore_->collectionIdentifier() + "," + deviceText(collectionStore_->deviceUUID()) + ">";
}

void YTKDCollectionClient::exportInterface() {
    using platform::ipc::ProxyCall;
    auto object = std::make_shared<platform::ipc::ExportedObject>(clockface::collectionServerInterface());
    std::weak_ptr<YTKDCollectionClient> weak = weak_from_this();
    // Each request arrives on the client's queue; arguments were checked against the interface.
    auto on = [&](const char* selector, std::function<void(YTKDCollectionClient&, const common::Array&)> handle) {
        object->on(selector, [weak, handle](const ProxyCall&, common::Array args, common::Completion<common::Value>) {
            if (auto self = weak.lock()) handle(*self, args);
        });
    };
    on("registerForCollectionIdentifier:deviceUUID:withSeqId:", [](YTKDCollectionClient& c, const common::Array& a) {
        auto seq = clockface::sequenceFrom(a[2]);
        if (!seq) return clientLog().error("dropping a registration with a malformed sequence identifier");
        c.registerForCollectionIdentifier(*a[0].string(), a[1].asUuid(), *seq);
    });
    on("setSelectedFaceUUID:", [](YTKDCollectionClient& c, const common::Array& a) { c.setSelectedFaceUUID(a[0].asUuid()); });
    on("setOrderedFaceUUIDs:", [](YTKDCollectionClient& c, const common::Array& a) {
        auto uuids = clockface::uuidArrayFrom(a[0]);
        if (!uuids) return clientLog().error("%{public}s dropping setOrderedFaceUUIDs: with an element that is no UUID", c.storeText());
        c.setOrderedFaceUUIDs(std::move(*uuids));
    });
    on("updateFaceForUUID:withConfiguration:", [](YTKDCollectionClient& c, const common::Array& a) {
        auto configuration = clockface::unarchiveConfiguration(a[1]);
        if (!configuration) return clientLog().error("%{public}s dropping a configuration: %@", c.storeText(), configuration.error());
        c.updateFaceForUUIDWithConfiguration(*a[0].asUuid(), std::move(*configuration));
    });
    on("updateFaceForUUID:withResourceDirectory:", [](YTKDCollectionClient& c, const common::Array& a) {
        auto folder = resourceFolderFromClient(c.peer_, a[1]);
        if (!folder) return clientLog().error("%{public}s refusing a resource directory: %@", c.storeText(), folder.error());
        c.updateFaceForUUIDWithResourceDirectory(*a[0].asUuid(), std::move(*folder));
    });
    on("upgradeFace:forUUID:", [](YTKDCollectionClient& c, const common::Array& a) {
        auto face = clockface::unarchiveFace(a[0]);
        if (!face) return clientLog().error("%{public}s dropping an upgraded face: %@", c.storeText(), face.error());
        face->setResourceDirectory(std::nullopt);
        c.upgradeFace(std::move(*face), *a[1].asUuid());
    });
    on("addFace:forUUID:", [](YTKDCollectionClient& c, const common::Array& a) {
        auto face = clockface::unarchiveFace(a[0]);
        if (!face) return clientLog().error("%{public}s dropping an added face: %@", c.storeText(), face.error());
        ResourceFolder resources;
        if (face->resourceDirectory()) {
            auto folder = resourceFolderAtClientPath(c.peer_, *face->resourceDirectory());
            if (!folder) return clientLog().error("%{public}s refusing a face's resource directory: %@", c.storeText(), folder.error());
            resources = std::move(*folder);
        }
        face->setResourceDirectory(std::nullopt);
        c.addFace(std::move(*face), *a[1].asUuid(), std::move(resources));
    });
    on("removeFaceForUUID:", [](YTKDCollectionClient& c, const common::Array& a) { c.removeFaceForUUID(*a[0].asUuid()); });
    on("resetCollection", [](YTKDCollectionClient& c, const common::Array&) { c.resetCollection(); });
    on("flushUpdatesWithIdentifier:", [](YTKDCollectionClient& c, const common::Array& a) { c.flushUpdatesWithIdentifier(a[0]); });
    connection_->setExportedObject(object);
    connection_->setRemoteInterface(clockface::collectionClientInterface());
    connection_->setInvalidationHandler([weak] {
        if (auto self = weak.lock()) self->queue_.async([self] { self->handleInvalidation(); });
    });
}

void YTKDCollectionClient::setInvalidationHandler(common::OnceCallback<void(std::shared_ptr<YTKDCollectionClient>)> handler) {
    queue_.async([self = shared_from_this(), handler = std::move(handler)]() mutable { self->invalidationHandler_ = std::move(handler); });
}

void YTKDCollectionClient::resume() {
    if (connection_) connection_->activate();
}

void YTKDCollectionClient::handleInvalidation() {
    checker_.assertCurrent();
    if (connection_) connection_->setExportedObject(nullptr);
    connection_.reset();
    if (collectionStore_) {
        collectionStore_->removeObserver(shared_from_this());
        YTKDCollectionCoordinator::sharedInstance().relinquishStore(collectionStore_);
        collectionStore_.reset();
    }
    if (invalidationHandler_) std::move(invalidationHandler_)(shared_from_this());
}

// Requests.

void YTKDCollectionClient::registerForCollectionIdentifier(std::string collectionIdentifier, std::optional<common::Uuid> deviceUUID,
                                                           std::optional<SeqId> seqId) {
    checker_.assertCurrent();
    YTKDBeginBusyMarker(kRegisterMarker);
    std::optional<std::string> seqText;
    if (seqId) seqText = sequenceText(*seqId);
    clientLog().log("register for <%{public}s,%{public}s> with seqId %{public}@", collectionIdentifier, deviceText(deviceUUID), seqText);
    if (registered_) {
        clientLog().error("ignoring a second registration of one connection");
        YTKDEndBusyMarker(kRegisterMarker);
        return;
    }
    registered_ = true;
    YTKDCollectionCoordinator::sharedInstance().checkoutStoreForCollectionIdentifier(
        // Held strongly: requests queued meanwhile still run against the store when it comes,
        // even if the connection is gone by then.
        collectionIdentifier, deviceUUID, [self = shared_from_this(), seqId](std::shared_ptr<YTKDCollectionStore> store) {
            self->queue_.async([self, store = std::move(store), seqId] {
                // A refused store leaves the waiting requests nothing to act on; they end unrun.
                self->collectionStore_ = store;
                if (store) store->addObserverWithSeqId(self, seqId);
                self->actionsEnqueuedWhileWaitingForStore_.storeArrived();
            });
        });
    YTKDEndBusyMarker(kRegisterMarker);
}

void YTKDCollectionClient::performOrEnqueueAction(common::OnceCallback<void(YTKDCollectionStore&)> action) {
    checker_.assertCurrent();
    actionsEnqueuedWhileWaitingForStore_.performOrEnqueue([weak = weak_from_this(), action = std::move(action)]() mutable {
        auto self = weak.lock();
        if (self && self->collectionStore_) std::move(action)(*self->collectionStore_);
    });
}

void YTKDCollectionClient::setSelectedFaceUUID(std::optional<common::Uuid> uuid) {
    performOrEnqueueAction([this, uuid](YTKDCollectionStore& store) {
        clientLog().log("%{public}s setSelectedFaceUUID: %{public}@", storeText(), uuid);
        store.setSelectedUUID(uuid);
    });
}

void YTKDCollectionClient::setOrderedFaceUUIDs(std::vector<common::Uuid> uuids) {
    performOrEnqueueAction([this, uuids = std::move(uuids)](YTKDCollectionStore& store) {
        clientLog().log("%{public}s setOrderedFaceUUIDs: %{public}s", storeText(), uuidsText(uuids));
        store.setOrderedUUIDs(uuids);
    });
}

void YTKDCollectionClient::updateFaceForUUIDWithConfiguration(common::Uuid uuid, FaceConfiguration configuration) {
    performOrEnqueueAction([this, uuid, configuration = std::move(configuration)](YTKDCollectionStore& store) {
        clientLog().log("%{public}s updateFaceForUUID: %{public}@ withConfiguration: %{public}@", storeText(), uuid, configuration.description());
        store.updateFaceForUUIDWithConfiguration(uuid, configuration);
    });
}

void YTKDCollectionClient::updateFaceForUUIDWithResourceDirectory(common::Uuid uuid, ResourceFolder folder) {
    performOrEnqueueAction([this, uuid, folder = std::move(folder)](YTKDCollectionStore& store) {
        clientLog().log("%{public}s updateFaceForUUID: %{public}@ withResourceDirectory: %{public}s", storeText(), uuid,
                        folder ? "(a folder of the client)" : "(null)");
        store.updateFaceForUUIDWithResourceDirectory(uuid, std::nullopt, folder);
    });
}

void YTKDCollectionClient::upgradeFace(Face face, common::Uuid uuid) {
    performOrEnqueueAction([this, face = std::move(face), uuid](YTKDCollectionStore& store) {
        clientLog().log("%{public}s upgradeFace:ForUUID: %{public}@  face: %{public}@ ", storeText(), uuid, face.description());
        store.upgradeFace(face, uuid);
    });
}

void YTKDCollectionClient::addFace(Face face, common::Uuid uuid, ResourceFolder resources) {
    performOrEnqueueAction([this, face = std::move(face), uuid, resources = std::move(resources)](YTKDCollectionStore& store) {
        clientLog().log("%{public}s addFaceForUUID: %{public}@ face: %{public}@", storeText(), uuid, face.description());
        store.addFace(face, uuid, resources);
    });
}

void YTKDCollectionClient::removeFaceForUUID(common::Uuid uuid) {
    performOrEnqueueAction([this, uuid](YTKDCollectionStore& store) {
        clientLog().log("%{public}s removeFaceForUUID: %{public}@", storeText(), uuid);
        store.removeFaceForUUID(uuid);
    });
}

void YTKDCollectionClient::resetCollection() {
    performOrEnqueueAction([this](YTKDCollectionStore& store) {
        clientLog().log("%{public}s resetCollection", storeText());
        YTKDCollectionCoordinator::sharedInstance().resetStoreDefaults(store.shared_from_this());
    });
}

void YTKDCollectionClient::flushUpdatesWithIdentifier(common::Value identifier) {
    performOrEnqueueAction([this, identifier = std::move(identifier)](YTKDCollectionStore& store) {
        clientLog().log("%{public}s flushUpdatesWithIdentifier: %{public}@", storeText(), identifier);
        store.flushWithObserverCallback([weak = weak_from_this(), identifier] {
            if (auto self = weak.lock())
                self->onQueue([identifier](YTKDCollectionClient& c) { c.send("flushCompleteForIdentifier:", {identifier}); });
        });
    });
}

// Notifications to the client.

void YTKDCollectionClient::onQueue(common::OnceCallback<void(YTKDCollectionClient&)> work) {
    YTKDAsyncWithBusyMarker(queue_, kBusyMarker, [self = shared_from_this(), work = std::move(work)]() mutable { std::move(work)(*self); });
}

void YTKDCollectionClient::send(std::string selector, common::Array arguments) {
    checker_.assertCurrent();
    if (!connection_) return;
    connection_->remoteProxy().call(std::move(selector), std::move(arguments), [](common::Value) {}, [](common::Error) {});
}

void YTKDCollectionClient::sendAcknowledged(std::string selector, common::Array arguments, Acknowledge acknowledge) {
    checker_.assertCurrent();
    auto once = std::make_shared<Acknowledge>(std::move(acknowledge));
    auto fire = [once] {
        if (*once) std::move(*once)();
    };
    // The reply and a failed delivery both acknowledge, whichever comes; the store hears once.
    if (!connection_) return fire();
    connection_->remoteProxy().call(std::move(selector), std::move(arguments), [fire](common::Value) { fire(); },
                                    [fire](common::Error) { fire(); });
}

void YTKDCollectionClient::collectionStoreLoadOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid> orderedUUIDs,
                                                           std::optional<common::Uuid> selectedUUID, FacesByUUID facesByUUID, SeqId seqId,
                                                           Acknowledge acknowledge) {
    onQueue([orderedUUIDs = std::move(orderedUUIDs), selectedUUID, faces = std::move(facesByUUID), seqId,
             acknowledge = std::move(acknowledge)](YTKDCollectionClient& c) mutable {
        clientLog().log("outgoing to client: %{public}s load %zu faces (seqId = %u)", c.storeText(), orderedUUIDs.size(), seqId);
        c.sendAcknowledged("loadFullCollectionWithOrderedUUIDs:selectedUUID:facesByUUID:seqId:completion:",
                           {clockface::uuidArrayValue(orderedUUIDs), clockface::uuidValue(selectedUUID), clockface::facesValue(faces),
                            clockface::sequenceValue(seqId)},
                           std::move(acknowledge));
    });
}

void YTKDCollectionClient::collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore&, std::optional<common::Uuid> selectedUUID, SeqId seqId) {
    onQueue([selectedUUID, seqId](YTKDCollectionClient& c) {
        clientLog().log("outgoing to client: %{public}s update selected uuid to %{public}@ (seqId = %u)", c.storeText(), selectedUUID, seqId);
        c.send("updateSelectedFaceUUID:seqId:", {clockface::uuidValue(selectedUUID), clockface::sequenceValue(seqId)});
    });
}

void YTKDCollectionClient::collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid> orderedUUIDs, SeqId seqId) {
    onQueue([orderedUUIDs = std::move(orderedUUIDs), seqId](YTKDCollectionClient& c) {
        clientLog().log("outgoing to client: %{public}s update ordered uuids to %{public}s (seqId = %u)", c.storeText(), uuidsText(orderedUUIDs), seqId);
        c.send("updateOrderedFaceUUIDs:seqId:", {clockface::uuidArrayValue(orderedUUIDs), clockface::sequenceValue(seqId)});
    });
}

void YTKDCollectionClient::collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore&, common::Uuid uuid,
                                                                                FaceConfiguration configuration, SeqId seqId) {
    onQueue([uuid, configuration = std::move(configuration), seqId](YTKDCollectionClient& c) {
        clientLog().log("outgoing to client: %{public}s update face for UUID %{public}@ to config %{public}@ (seqId = %u)", c.storeText(), uuid,
                        configuration.description(), seqId);
        auto archive = clockface::archiveConfiguration(configuration);
        if (!archive) return;
        c.send("updateFaceForUUID:withConfiguration:seqId:", {common::Value(uuid), *archive, clockface::sequenceValue(seqId)});
    });
}

void YTKDCollectionClient::collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore&, common::Uuid uuid,
                                                                                    std::optional<std::string> resourceDirectory,
                                                                                    SeqId seqId, Acknowledge acknowledge) {
    onQueue([uuid, resourceDirectory, seqId, acknowledge = std::move(acknowledge)](YTKDCollectionClient& c) mutable {
        clientLog().log("outgoing to client: %{public}s update face for UUID %{public}@ with resource directory %{public}@ (seqId = %u)",
                        c.storeText(), uuid, resourceDirectory, seqId);
        c.sendAcknowledged("updateFaceForUUID:withResourceDirectory:seqId:completion:",
                           {common::Value(uuid), resourceDirectory ? common::Value(*resourceDirectory) : common::Value(),
                            clockface::sequenceValue(seqId)},
                           std::move(acknowledge));
    });
}

void YTKDCollectionClient::collectionStoreDidUpgradeFace(YTKDCollectionStore&, Face face, common::Uuid uuid, SeqId seqId) {
    onQueue([face = std::move(face), uuid, seqId](YTKDCollectionClient& c) {
        clientLog().log("outgoing to client: %{public}s upgrade face %{public}@ for UUID %{public}@ (seqId = %u)", c.storeText(),
                        face.description(), uuid, seqId);
        auto archive = clockface::archiveFace(face);
        if (!archive) return;
        c.send("upgradeFace:forUUID:seqID:", {*archive, common::Value(uuid), clockface::sequenceValue(seqId)});
    });
}

void YTKDCollectionClient::collectionStoreDidAddFace(YTKDCollectionStore&, std::optional<Face> face, common::Uuid uuid, SeqId seqId) {
    onQueue([face = std::move(face), uuid, seqId](YTKDCollectionClient& c) {
        clientLog().log("outgoing to client: %{public}s add face %{public}@ for UUID %{public}@ (seqId = %u)", c.storeText(),
                        face ? face->description() : std::string("(null)"), uuid, seqId);
        if (!face) return;
        auto archive = clockface::archiveFace(*face);
        if (!archive) return;
        c.send("addFace:forUUID:seqId:", {*archive, common::Value(uuid), clockface::sequenceValue(seqId)});
    });
}

void YTKDCollectionClient::collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore&, std::int32_t style, common::Uuid uuid, SeqId seqId,
                                                               Acknowledge acknowledge) {
    onQueue([style, uuid, seqId, acknowledge = std::move(acknowledge)](YTKDCollectionClient& c) mutable {
        clientLog().log("outgoing to client: %{public}s remove face of style %{public}s for UUID %{public}@ (seqId = %u)", c.storeText(),
                        clockface::faceStyleDescription(style), uuid, seqId);
        c.sendAcknowledged("removeFaceForUUID:seqId:completion:", {common::Value(uuid), clockface::sequenceValue(seqId)},
                           std::move(acknowledge));
    });
}

void YTKDCollectionClient::resetCollectionStore(YTKDCollectionStore&) {
    onQueue([](YTKDCollectionClient& c) {
        clientLog().log("outgoing to client: %{public}s reset collection store ", c.storeText());
        c.send("resetClientCollection", {});
    });
}

}  // namespace tiklotimekitd
