#pragma once
// Keeps photos faces in step with their photos: synced-album faces show the first photo of the
// album synced to the wrist, memory faces the key photo of the current memory. The shared
// observer hears of every library and addable-faces store from the coordinator and keeps one
// device observer per device; a device observer follows the photo sources and gives every
// affected face a new resource directory. All device observers' work waits for the device's
// first unlock and runs, one block at a time, on one shared queue.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "daemons/tiklotimekitd/YTKDCollectionCoordinator.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/photosui/Keepsy.h"
#include "platform/photosui/SyncInfo.h"

namespace tiklotimekitd {

class YTKDPhotoLibraryDeviceObserver;

class YTKDPhotoLibraryObserver final : public YTKDCollectionLifecycleObserver,
                                       public std::enable_shared_from_this<YTKDPhotoLibraryObserver> {
public:
    static std::shared_ptr<YTKDPhotoLibraryObserver> sharedInstance();
    void run();

    // Called on the coordinator's callout queue.
    void collectionStoreHasBeenCreated(std::shared_ptr<YTKDCollectionStore> store) override;
    void collectionStoreWillBePurged(std::shared_ptr<YTKDCollectionStore> store) override;

private:
    YTKDPhotoLibraryObserver();
    common::Uuid deviceKey(const YTKDCollectionStore& store) const;

    const common::Uuid globalDeviceKey_;
    std::map<common::Uuid, std::shared_ptr<YTKDPhotoLibraryDeviceObserver>> deviceObservers_;
};

class YTKDPhotoLibraryDeviceObserver final : public YTKDCollectionStoreObserver,
                                             public platform::photosui::SyncInfoObserver,
                                             public std::enable_shared_from_this<YTKDPhotoLibraryDeviceObserver> {
public:
    explicit YTKDPhotoLibraryDeviceObserver(std::optional<common::Uuid> deviceUUID);

    void addStore(std::shared_ptr<YTKDCollectionStore> store);
    // True when no store is left. Waits for the work queue.
    bool purgeStore(const std::shared_ptr<YTKDCollectionStore>& store);

    // YTKDCollectionStoreObserver.
    void collectionStoreLoadOrderedUUIDs(YTKDCollectionStore& store, std::vector<common::Uuid> orderedUUIDs,
                                         std::optional<common::Uuid> selectedUUID, FacesByUUID facesByUUID, SeqId seqId,
                                         Acknowledge acknowledge) override;
    void collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore&, std::optional<common::Uuid>, SeqId) override {}
    void collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid>, SeqId) override {}
    void collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore& store, common::Uuid uuid,
                                                              platform::clockface::FaceConfiguration configuration, SeqId seqId) override;
    void collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore&, common::Uuid, std::optional<std::string>, SeqId,
                                                                  Acknowledge acknowledge) override {
        std::move(acknowledge)();
    }
    void collectionStoreDidAddFace(YTKDCollectionStore& store, std::optional<platform::clockface::Face> face, common::Uuid uuid,
                                   SeqId seqId) override;
    void collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore&, std::int32_t, common::Uuid, SeqId, Acknowledge acknowledge) override {
        std::move(acknowledge)();
    }
    void collectionStoreDidUpgradeFace(YTKDCollectionStore&, platform::clockface::Face, common::Uuid, SeqId) override {}

    // SyncInfoObserver.
    void collectionsChanged(const std::vector<platform::photosui::MemoryCollection>& collections) override;

private:
    using Condition = std::function<bool(const platform::clockface::Face&)>;
    using Asset = std::optional<platform::photosui::Asset>;

    void dispatch(common::OnceCallback<void(YTKDPhotoLibraryDeviceObserver&)> work);
    void setSyncedAlbumData();
    void setMemoryData();
    bool updateSyncedAlbumAsset(const platform::photosui::KeepsyReader& reader);
    bool updateMemoryAsset(const platform::photosui::KeepsyReader& reader);
    void keepsyDidChange(const void* object);
    void synchronizeSyncedAlbumAssetWithReader(const platform::photosui::KeepsyReader& reader);
    void synchronizeMemoryAssetWithReader(const std::optional<platform::photosui::KeepsyReader>& reader);
    void synchronizeSyncedAlbumWithStore(YTKDCollectionStore& store);
    void synchronizeMemoryWithStore(YTKDCollectionStore& store);
    void enumerateFacesInStore(YTKDCollectionStore& store, const Asset& asset, const Condition& condition);
    bool setResourceOfFaceInStore(YTKDCollectionStore& store, const common::Uuid& uuid, const Asset& asset,
                                  const Condition& condition, std::vector<std::string>& made);
    void updateFace(YTKDCollectionStore& store, const common::Uuid& uuid);
    static bool currentPhotoShouldChange(const platform::clockface::Face& face, const Asset& asset);
    static bool isLibrary(const YTKDCollectionStore& store);

    const std::optional<common::Uuid> deviceUUID_;
    std::vector<std::shared_ptr<YTKDCollectionStore>> stores_;
    std::shared_ptr<platform::photosui::Keepsy> syncedAlbumKeepsy_;
    Asset syncedAlbumAsset_;
    std::optional<platform::photosui::MemoryCollection> memoryCollection_;
    std::shared_ptr<platform::photosui::Keepsy> memoryKeepsy_;
    Asset memoryAsset_;
    bool observingKeepsies_ = false;
    platform::NotificationCenter::Observation keepsyObservation_;
};

}  // namespace tiklotimekitd
