#pragma once
// Prepares the face library the first time its store opens in a process: waits for the
// preferences sync's initial sync, restores the library from the backup or from the old
// preferences archive, migrates photo faces, removes faces the device cannot show, fills an
// empty library with the default faces, makes sure a face is selected; and from then on
// mirrors every library change into the backup.
//
// Curation runs on the coordinator's callout queue and the queues its waits complete on; the
// continuations waiting for the initial sync live on the curator's own queue. Store
// notifications arrive on the store's observer queue.

#include <memory>
#include <optional>
#include <vector>

#include "common/core/Callback.h"
#include "daemons/tiklotimekitd/YTKDBackupFileManager.h"
#include "daemons/tiklotimekitd/YTKDCollectionCoordinator.h"
#include "platform/dispatch/Timer.h"
#include "platform/notify/Notify.h"

namespace tiklotimekitd {

class YTKDLibraryFacesCurator final : public YTKDCollectionCurator,
                                      public YTKDCollectionStoreObserver,
                                      public std::enable_shared_from_this<YTKDLibraryFacesCurator> {
public:
    static std::shared_ptr<YTKDLibraryFacesCurator> sharedInstance();

    // YTKDCollectionCurator.
    void curateCollectionStore(std::shared_ptr<YTKDCollectionStore> store, common::OnceCallback<void()> completion) override;
    void resetStoreDefaults(std::shared_ptr<YTKDCollectionStore> store) override;

    // YTKDCollectionStoreObserver: mirrors the library into the backup.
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

    // The library's default faces, for the current device, in the framework's order.
    static std::vector<platform::clockface::Face> allDefaultFaces();
    static void selectFaceOfStyle(std::int32_t style, YTKDCollectionStore& store);

private:
    YTKDLibraryFacesCurator();
    void waitForTikloPrefsSync(common::OnceCallback<void()> continuation);
    void initialSyncCompleted();
    void finishCuration(const std::shared_ptr<YTKDCollectionStore>& store, common::OnceCallback<void()> completion);
    bool migrateFromLibraryPrefsArchiveToStore(YTKDCollectionStore& store);
    void removeUnavailableFacesFromStore(YTKDCollectionStore& store);
    void addDefaultFacesToStore(YTKDCollectionStore& store);
    void ensureSelectedFaceInStore(YTKDCollectionStore& store);
    void recordSequence(SeqId seqId);

    std::unique_ptr<YTKDBackupFileManager> backupManager_;
    platform::Queue queue_;  // the continuations waiting for the initial sync
    std::vector<common::OnceCallback<void()>> initialSyncCompletedHandlers_;
    platform::notify::Registration initialSyncRegistration_;
    platform::Timer waitWarning_;
};

}  // namespace tiklotimekitd
