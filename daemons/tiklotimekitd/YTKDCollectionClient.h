#pragma once
// One client connection of the collection service: the client registers for one collection of
// one device, sends face changes, and hears every change of that collection. Requests that
// arrive before registration has produced the store wait, in order, and run after it.
//
// Everything runs on the client's queue (the connection's too); store notifications arrive on
// the store's observer queue and hop there. The client is untrusted: every argument is checked,
// and a resource directory is taken only from where the client may show it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "daemons/tiklotimekitd/YTKDCollectionStore.h"
#include "daemons/tiklotimekitd/YTKDServiceSupport.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/ipc/Peer.h"
#include "platform/ipc/ProxyConnection.h"

namespace tiklotimekitd {

class YTKDCollectionClient final : public YTKDCollectionStoreObserver, public std::enable_shared_from_this<YTKDCollectionClient> {
public:
    static std::shared_ptr<YTKDCollectionClient> initWithConnection(platform::ipc::Connection connection, platform::ipc::Peer peer);

    // Called once, on the client's queue, when the connection goes away.
    void setInvalidationHandler(common::OnceCallback<void(std::shared_ptr<YTKDCollectionClient>)> handler);
    void resume();

    // YTKCollectionServer.
    void registerForCollectionIdentifier(std::string collectionIdentifier, std::optional<common::Uuid> deviceUUID,
                                         std::optional<SeqId> seqId);
    void setSelectedFaceUUID(std::optional<common::Uuid> uuid);
    void setOrderedFaceUUIDs(std::vector<common::Uuid> uuids);
    void updateFaceForUUIDWithConfiguration(common::Uuid uuid, platform::clockface::FaceConfiguration configuration);
    void updateFaceForUUIDWithResourceDirectory(common::Uuid uuid, ResourceFolder folder);
    void upgradeFace(platform::clockface::Face face, common::Uuid uuid);
    void addFace(platform::clockface::Face face, common::Uuid uuid, ResourceFolder resources);
    void removeFaceForUUID(common::Uuid uuid);
    void resetCollection();
    void flushUpdatesWithIdentifier(common::Value identifier);

    // YTKDCollectionStoreObserver.
    void collectionStoreLoadOrderedUUIDs(YTKDCollectionStore& store, std::vector<common::Uuid> orderedUUIDs,
                                         std::optional<common::Uuid> selectedUUID, FacesByUUID facesByUUID, SeqId seqId,
                                         Acknowledge acknowledge) override;
    void collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore& store, std::optional<common::Uuid> selectedUUID, SeqId seqId) override;
    void collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore& store, std::vector<common::Uuid> orderedUUIDs, SeqId seqId) override;
    void collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore& store, common::Uuid uuid,
                                                              platform::clockface::FaceConfiguration configuration, SeqId seqId) override;
    void collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore& store, common::Uuid uuid,
                                                                  std::optional<std::string> resourceDirectory, SeqId seqId,
                                                                  Acknowledge acknowledge) override;
    void collectionStoreDidAddFace(YTKDCollectionStore& store, std::optional<platform::clockface::Face> face, common::Uuid uuid,
                                   SeqId seqId) override;
    void collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore& store, std::int32_t style, common::Uuid uuid, SeqId seqId,
                                             Acknowledge acknowledge) override;
    void collectionStoreDidUpgradeFace(YTKDCollectionStore& store, platform::clockface::Face face, common::Uuid uuid, SeqId seqId) override;
    void resetCollectionStore(YTKDCollectionStore& store) override;

private:
    YTKDCollectionClient(platform::ipc::Connection connection, platform::ipc::Peer peer);
    void exportInterface();
    void performOrEnqueueAction(common::OnceCallback<void(YTKDCollectionStore&)> action);
    void onQueue(common::OnceCallback<void(YTKDCollectionClient&)> work);
    void send(std::string selector, common::Array arguments);
    void sendAcknowledged(std::string selector, common::Array arguments, Acknowledge acknowledge);
    void handleInvalidation();
    std::string storeText() const;

    platform::Queue queue_;
    platform::QueueChecker checker_;
    std::optional<platform::ipc::ProxyConnection> connection_;
    platform::ipc::Peer peer_;
    std::shared_ptr<YTKDCollectionStore> collectionStore_;
    bool registered_ = false;
    YTKDPendingStoreActions actionsEnqueuedWhileWaitingForStore_;
    common::OnceCallback<void(std::shared_ptr<YTKDCollectionClient>)> invalidationHandler_;
};

}  // namespace tiklotimekitd
