#pragma once
// Keeps the addable faces collection in step with the library: at most one face per available
// style that the library does not hold as a single-instance face, each configured apart from
// the library's faces of its style, in style order (by localized style name after a locale
// change). Curator of the addable faces store and observer of the library store.
//
// Full rebuilds run on the curation queue; per-style updates on the library store's observer
// queue; the internal-faces step on the main queue when its notification asks.

#include <memory>
#include <optional>
#include <vector>

#include "common/core/Callback.h"
#include "daemons/tiklotimekitd/YTKDCollectionCoordinator.h"
#include "platform/clockface/CoalescingScheduler.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/notify/Notify.h"

namespace tiklotimekitd {

class YTKDAddableFacesCurator final : public YTKDCollectionCurator,
                                      public YTKDCollectionStoreObserver,
                                      public std::enable_shared_from_this<YTKDAddableFacesCurator> {
public:
    static std::shared_ptr<YTKDAddableFacesCurator> sharedInstance();

    void curateCollectionStore(std::shared_ptr<YTKDCollectionStore> store, common::OnceCallback<void()> completion) override;

    // The library store's notifications.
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

private:
    using Faces = std::vector<platform::clockface::Face>;

    YTKDAddableFacesCurator();
    void start();
    void updateAddableFaceOfStyle(std::int32_t style, const Faces& existingLibraryFaces);
    static Faces loadFacesOfStyle(std::int32_t style, YTKDCollectionStore& store);
    static bool needAddableFaceOfStyle(std::int32_t style, const Faces& existingLibraryFaces);
    common::Uuid uuidForAddableFaceOfStyle(std::int32_t style, const Faces& existingLibraryFaces, bool recomputeFace);
    void fixAddableFaceOrder(const common::Uuid& uuid, std::int32_t style);
    void updateAddableFacesFromLibraryFaces(const Faces& libraryFaces, bool recomputeAllFaces);
    static void removeUnavailableFacesFromStore(YTKDCollectionStore& store);
    static void sortAddableFacesIfNecessary(YTKDCollectionStore& store);
    void handleLocaleChangeNotification();
    void handleSystemAppChangeNotification();
    void addOrRemoveInternalFaces();
    static void recordLibrarySequence(SeqId seqId);

    std::shared_ptr<YTKDCollectionStore> addableFacesStore_;
    common::OnceCallback<void()> curationCompleteHandler_;
    std::unique_ptr<platform::clockface::CoalescingScheduler> appChangeScheduler_;
    platform::Queue curationQueue_;
    platform::notify::Registration internalFacesRegistration_;
    std::vector<platform::NotificationCenter::Observation> observations_;
};

}  // namespace tiklotimekitd
