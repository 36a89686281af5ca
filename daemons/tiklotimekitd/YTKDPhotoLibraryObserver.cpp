#include "daemons/tiklotimekitd/YTKDPhotoLibraryObserver.h"

#include <filesystem>

#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/YTKDFaceArchive.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/FaceStyles.h"
#include "platform/clockface/FirstUnlockQueue.h"
#include "platform/clockface/Logging.h"
#include "platform/clockface/Photos.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
namespace photosui = platform::photosui;
using clockface::Face;

constexpr std::string_view kBusyMarker = "com.tamsor.ytkd.photolibraryobserver.asyncwork";

const common::Log& photosLog() { return clockface::logFor(clockface::LogDomain::Photos); }

const clockface::FirstUnlockQueue& photoLibraryDeviceObserverQueue() {
    static const clockface::FirstUnlockQueue* const queue = new clockface::FirstUnlockQueue("com.tamsor.ytkd.photolibrarydeviceobserver");
    return *queue;
}

bool isObservedCollection(const std::string& identifier) {
    return identifier == clockface::kCollectionIdentifierLibraryFaces || identifier == clockface::kCollectionIdentifierAddableFaces;
}

// "parent/name" of a resource directory, for the log.
std::string shortPath(const std::optional<std::string>& directory) {
    if (!directory) return "nil";
    std::filesystem::path path(*directory);
    return path.parent_path().filename().string() + "/" + path.filename().string();
}

}  // namespace

// The shared observer.

std::shared_ptr<YTKDPhotoLibraryObserver> YTKDPhotoLibraryObserver::sharedInstance() {
    static const std::shared_ptr<YTKDPhotoLibraryObserver> shared(new YTKDPhotoLibraryObserver());
    return shared;
}

YTKDPhotoLibraryObserver::YTKDPhotoLibraryObserver() : globalDeviceKey_(common::Uuid::random()) {}

void YTKDPhotoLibraryObserver::run() {
    photosLog().log("YTKDPhotoLibraryObserver: run");
    YTKDCollectionCoordinator::sharedInstance().addCollectionLifecycleObserver(weak_from_this());
}

common::Uuid YTKDPhotoLibraryObserver::deviceKey(const YTKDCollectionStore& store) const {
    return store.deviceUUID().value_or(globalDeviceKey_);
}

void YTKDPhotoLibraryObserver::collectionStoreHasBeenCreated(std::shared_ptr<YTKDCollectionStore> store) {
    if (!isObservedCollection(store->collectionIdentifier())) return;
    photosLog().log("YTKDPhotoLibraryObserver: collectionStoreHasBeenCreated(%{public}s-%{public}s)", store->collectionIdentifier(),
                    deviceText(store->deviceUUID()));
    auto& observer = deviceObservers_[deviceKey(*store)];
    if (!observer) {
        photosLog().log("YTKDPhotoLibraryObserver: creating new observer for device %{public}s", deviceText(store->deviceUUID()));
        observer = std::make_shared<YTKDPhotoLibraryDeviceObserver>(store->deviceUUID());
    }
    observer->addStore(std::move(store));
}

void YTKDPhotoLibraryObserver::collectionStoreWillBePurged(std::shared_ptr<YTKDCollectionStore> store) {
    photosLog().log("YTKDPhotoLibraryObserver: collectionStoreWillBePurged(%{public}s-%{public}s)", store->collectionIdentifier(),
                    deviceText(store->deviceUUID()));
    auto it = deviceObservers_.find(deviceKey(*store));
    if (it == deviceObservers_.end()) {
        photosLog().log("YTKDPhotoLibraryObserver: no purgable stores for device %{public}s", deviceText(store->deviceUUID()));
        return;
    }
    if (it->second->purgeStore(store)) deviceObservers_.erase(it);
}

// A device's observer.

YTKDPhotoLibraryDeviceObserver::YTKDPhotoLibraryDeviceObserver(std::optional<common::Uuid> deviceUUID) : deviceUUID_(deviceUUID) {}

bool YTKDPhotoLibraryDeviceObserver::isLibrary(const YTKDCollectionStore& store) {
    return store.collectionIdentifier() == clockface::kCollectionIdentifierLibraryFaces;
}

void YTKDPhotoLibraryDeviceObserver::dispatch(common::OnceCallback<void(YTKDPhotoLibraryDeviceObserver&)> work) {
    YTKDAsyncWithBusyMarker(photoLibraryDeviceObserverQueue().queue(), kBusyMarker,
                            [self = shared_from_this(), work = std::move(work)]() mutable { std::move(work)(*self); });
}

void YTKDPhotoLibraryDeviceObserver::addStore(std::shared_ptr<YTKDCollectionStore> store) {
    dispatch([store = std::move(store)](YTKDPhotoLibraryDeviceObserver& self) {
        photosLog().log("_YTKDPhotoLibraryDeviceObserver: addStore(%{public}s): setting up", store->description());
        self.stores_.push_back(store);
        store->addObserver(self.weak_from_this());
        self.setSyncedAlbumData();
        if (isLibrary(*store)) self.setMemoryData();
        photosLog().log("_YTKDPhotoLibraryDeviceObserver: addStore(%{public}s): syncing synced album and memory faces", store->description());
        self.synchronizeSyncedAlbumWithStore(*store);
        self.synchronizeMemoryWithStore(*store);
    });
}

bool YTKDPhotoLibraryDeviceObserver::purgeStore(const std::shared_ptr<YTKDCollectionStore>& store) {
    photosLog().log("_YTKDPhotoLibraryDeviceObserver: purgeStore(%{public}s)", store->description());
    bool empty = false;
    photoLibraryDeviceObserverQueue().queue().sync([&] {
        std::erase(stores_, store);
        empty = stores_.empty();
    });
    photosLog().log("_YTKDPhotoLibraryDeviceObserver: purgeStore(%{public}s) done", store->description());
    return empty;
}

void YTKDPhotoLibraryDeviceObserver::setSyncedAlbumData() {
    syncedAlbumKeepsy_ = photosui::Keepsy::sharedKeepsy();
    photosLog().log("_YTKDPhotoLibraryDeviceObserver: _setSyncedAlbumDataForStore: keepsy = %{public}s", syncedAlbumKeepsy_->description());
    if (!observingKeepsies_) {
        observingKeepsies_ = true;
        std::weak_ptr<YTKDPhotoLibraryDeviceObserver> weak = weak_from_this();
        keepsyObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(photosui::kKeepsyDidChangeNotification), nullptr, std::nullopt, [weak](const platform::Notification& n) {
                auto self = weak.lock();
                if (!self) return;
                self->dispatch([object = n.object](YTKDPhotoLibraryDeviceObserver& s) { s.keepsyDidChange(object); });
            });
    }
    updateSyncedAlbumAsset(syncedAlbumKeepsy_->reader());
}

void YTKDPhotoLibraryDeviceObserver::setMemoryData() {
    photosui::SyncInfo::shared().addObserver(weak_from_this(), photosui::kMemoriesCollectionTarget);
    auto collections = photosui::SyncInfo::shared().collectionsForCollectionTarget(photosui::kMemoriesCollectionTarget);
    memoryCollection_ = collections.empty() ? std::nullopt : std::optional(collections.front());
    memoryKeepsy_.reset();
    if (memoryCollection_)
        if (auto assets = photosui::AssetCollection::fetchWithLocalIdentifier(memoryCollection_->localIdentifier)) {
            memoryKeepsy_ = photosui::Keepsy::forAssetCollection(*assets);
        }
    photosLog().log("_YTKDPhotoLibraryDeviceObserver: _setMemoryDataForStore: collection = %{public}s, keepsy = %{public}s",
                    memoryCollection_ ? memoryCollection_->localIdentifier : std::string("(null)"),
                    memoryKeepsy_ ? memoryKeepsy_->description() : std::string("(null)"));
    if (memoryKeepsy_) {
        auto reader = memoryKeepsy_->reader();
        reader.setRidarCollection(true);
        updateMemoryAsset(reader);
    }
}

namespace {

// Whether the photo changed: both present and not the same photo, or exactly one present.
bool replaceAsset(std::optional<photosui::Asset>& current, std::optional<photosui::Asset> loaded) {
    std::optional<photosui::Asset> old = std::move(current);
    current = std::move(loaded);
    if (old && current) return !old->isSamePhoto(*current);
    return old.has_value() != current.has_value();
}

std::optional<photosui::Asset> photoAt(const photosui::KeepsyReader& reader, std::size_t index) {
    std::optional<photosui::Asset> asset;
    if (reader.numberOfTotalPhotos() > 0)
        reader.loadPhotoAtIndex(index, [&](std::optional<photosui::Photo> photo) {
            if (photo) asset = photo->asset;
        });
    return asset;
}

}  // namespace

bool YTKDPhotoLibraryDeviceObserver::updateSyncedAlbumAsset(const photosui::KeepsyReader& reader) {
    auto loaded = photoAt(reader, 0);
    if (loaded) photosLog().log("_YTKDPhotoLibraryDeviceObserver: loaded synced album asset %{public}s", loaded->description());
    else photosLog().log("_YTKDPhotoLibraryDeviceObserver: no synced album asset");
    return replaceAsset(syncedAlbumAsset_, std::move(loaded));
}

bool YTKDPhotoLibraryDeviceObserver::updateMemoryAsset(const photosui::KeepsyReader& reader) {
    std::size_t index = photosui::kPhotoNotFound;
    if (memoryCollection_ && memoryCollection_->keyAssetUUIDString)
        index = reader.indexOfPhotoWithIdentifier(photosui::Asset::localIdentifierWithUUID(*memoryCollection_->keyAssetUUIDString));
    auto loaded = photoAt(reader, index == photosui::kPhotoNotFound ? 0 : index);
    if (loaded) photosLog().log("_YTKDPhotoLibraryDeviceObserver: loaded memory asset %{public}s", loaded->description());
    else photosLog().log("_YTKDPhotoLibraryDeviceObserver: no memory asset");
    return replaceAsset(memoryAsset_, std::move(loaded));
}

void YTKDPhotoLibraryDeviceObserver::keepsyDidChange(const void* object) {
    const bool synced = syncedAlbumKeepsy_ && object == syncedAlbumKeepsy_.get();
    const bool memory = memoryKeepsy_ && object == memoryKeepsy_.get();
    if (!synced && syncedAlbumKeepsy_)
        photosLog().log("_YTKDPhotoLibraryDeviceObserver: _syncedAlbumKeepsyDidChange: not our keepsy (%p != %p)\n", object,
                        static_cast<const void*>(syncedAlbumKeepsy_.get()));
    if (!memory && memoryKeepsy_)
        photosLog().log("_YTKDPhotoLibraryDeviceObserver: _memoryKeepsyDidChange: not our keepsy (%p != %p)\n", object,
                        static_cast<const void*>(memoryKeepsy_.get()));
    if (synced) {
        auto reader = syncedAlbumKeepsy_->reader();
        photosLog().log("_YTKDPhotoLibraryDeviceObserver: _syncedAlbumKeepsyDidChange: (loaded/total) == (%lu/%lu)",
                        static_cast<unsigned long>(reader.numberOfLoadedPhotos()), static_cast<unsigned long>(reader.numberOfTotalPhotos()));
        if (reader.numberOfLoadedPhotos() == reader.numberOfTotalPhotos()) synchronizeSyncedAlbumAssetWithReader(reader);
    }
    if (memory) {
        auto reader = memoryKeepsy_->reader();
        photosLog().log("_YTKDPhotoLibraryDeviceObserver: _memoryKeepsyDidChange: (loaded/total) == (%lu/%lu)",
                        static_cast<unsigned long>(reader.numberOfLoadedPhotos()), static_cast<unsigned long>(reader.numberOfTotalPhotos()));
        if (reader.numberOfLoadedPhotos() == reader.numberOfTotalPhotos()) synchronizeMemoryAssetWithReader(reader);
    }
}

void YTKDPhotoLibraryDeviceObserver::synchronizeSyncedAlbumAssetWithReader(const photosui::KeepsyReader& reader) {
    photosLog().log("_YTKDPhotoLibraryDeviceObserver: _synchronizeSyncedAlbumAssetWithReader");
    if (!updateSyncedAlbumAsset(reader)) return photosLog().log("_synchronizeSyncedAlbumAssetWithReader: no changes");
    for (const auto& store : stores_) synchronizeSyncedAlbumWithStore(*store);
}

void YTKDPhotoLibraryDeviceObserver::synchronizeMemoryAssetWithReader(const std::optional<photosui::KeepsyReader>& reader) {
    photosLog().log("_YTKDPhotoLibraryDeviceObserver: _synchronizeMemoryAssetWithReader");
    bool changed = reader ? updateMemoryAsset(*reader) : replaceAsset(memoryAsset_, std::nullopt);
    if (!changed) return photosLog().log("_synchronizeMemoryAssetWithReader: no changes");
    for (const auto& store : stores_)
        if (isLibrary(*store)) synchronizeMemoryWithStore(*store);
}

bool YTKDPhotoLibraryDeviceObserver::currentPhotoShouldChange(const Face& face, const Asset& asset) {
    std::optional<clockface::PhotoItem> current;
    if (face.resourceDirectory())
        if (auto reader = clockface::PhotosReader::readerForResourceDirectory(*face.resourceDirectory())) current = reader->firstPhoto();
    if (current && asset) return !current->isEqualToAsset(*asset);
    return current.has_value() != asset.has_value();
}

void YTKDPhotoLibraryDeviceObserver::synchronizeSyncedAlbumWithStore(YTKDCollectionStore& store) {
    enumerateFacesInStore(store, syncedAlbumAsset_, [asset = syncedAlbumAsset_](const Face& face) {
        return clockface::isSyncedAlbumPhotosFace(face) && currentPhotoShouldChange(face, asset);
    });
}

void YTKDPhotoLibraryDeviceObserver::synchronizeMemoryWithStore(YTKDCollectionStore& store) {
    if (!isLibrary(store)) {
        photosLog().log("_YTKDPhotoLibraryDeviceObserver: _synchronizeMemoryWithStore(%{public}s): skipping", store.description());
        return;
    }
    enumerateFacesInStore(store, memoryAsset_, [asset = memoryAsset_](const Face& face) {
        return clockface::isMemoryPhotosFace(face) && currentPhotoShouldChange(face, asset);
    });
}

void YTKDPhotoLibraryDeviceObserver::enumerateFacesInStore(YTKDCollectionStore& store, const Asset& asset, const Condition& condition) {
    std::vector<std::string> made;
    bool updated = false;
    for (const common::Uuid& uuid : store.orderedUUIDs())
        if (store.faceStyleForUUID(uuid) == clockface::kPhotosFaceStyle) updated = setResourceOfFaceInStore(store, uuid, asset, condition, made) || updated;
    if (!updated) return;
    store.synchronize();
    // The store copied each new directory when its change ran.
    removeTemporaryPaths(made);
}

bool YTKDPhotoLibraryDeviceObserver::setResourceOfFaceInStore(YTKDCollectionStore& store, const common::Uuid& uuid, const Asset& asset,
                                                              const Condition& condition, std::vector<std::string>& made) {
    auto face = store.faceForUUID(uuid);
    if (!face) return false;
    photosLog().log("_YTKDPhotoLibraryDeviceObserver: Checking %{public}s face %{public}@ in %{public}s",
                    clockface::faceStyleDescription(face->faceStyle()), uuid, store.collectionIdentifier());
    if (!condition(*face)) return false;
    std::optional<std::string> directory;
    if (asset) {
        directory = clockface::createResourceDirectoryForAsset(*asset);
        if (!directory) {
            photosLog().error("_YTKDPhotoLibraryDeviceObserver:   creation of temp resource directory failed!");
            return false;
        }
        made.push_back(*directory);
    }
    photosLog().log("_YTKDPhotoLibraryDeviceObserver:   updating %{public}@ with resources in %{public}s", uuid, shortPath(directory));
    store.updateFaceForUUIDWithResourceDirectory(uuid, directory);
    return true;
}

void YTKDPhotoLibraryDeviceObserver::updateFace(YTKDCollectionStore& store, const common::Uuid& uuid) {
    auto face = store.faceForUUID(uuid);
    if (!face) return;
    Asset asset;
    if (clockface::isMemoryPhotosFace(*face)) asset = memoryAsset_;
    else if (clockface::isSyncedAlbumPhotosFace(*face)) asset = syncedAlbumAsset_;
    else return;
    std::vector<std::string> made;
    if (!setResourceOfFaceInStore(store, uuid, asset, [asset](const Face& f) { return currentPhotoShouldChange(f, asset); }, made)) return;
    store.synchronize();
    removeTemporaryPaths(made);
}

void YTKDPhotoLibraryDeviceObserver::collectionStoreDidAddFace(YTKDCollectionStore& store, std::optional<Face>, common::Uuid uuid, SeqId) {
    if (store.faceStyleForUUID(uuid) != clockface::kPhotosFaceStyle) return;
    dispatch([store = store.shared_from_this(), uuid](YTKDPhotoLibraryDeviceObserver& self) {
        photosLog().log("_YTKDPhotoLibraryDeviceObserver: didAddFace(%{public}s, %{public}@)", store->description(), uuid);
        self.updateFace(*store, uuid);
    });
}

void YTKDPhotoLibraryDeviceObserver::collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore& store, common::Uuid uuid,
                                                                                         clockface::FaceConfiguration, SeqId) {
    if (store.faceStyleForUUID(uuid) != clockface::kPhotosFaceStyle) return;
    dispatch([store = store.shared_from_this(), uuid](YTKDPhotoLibraryDeviceObserver& self) {
        photosLog().log("_YTKDPhotoLibraryDeviceObserver: didUpdateFace(%{public}s, %{public}@)", store->description(), uuid);
        self.updateFace(*store, uuid);
    });
}

void YTKDPhotoLibraryDeviceObserver::collectionStoreLoadOrderedUUIDs(YTKDCollectionStore& store, std::vector<common::Uuid>,
                                                                     std::optional<common::Uuid>, FacesByUUID, SeqId, Acknowledge acknowledge) {
    photosLog().log("_YTKDPhotoLibraryDeviceObserver: loadEverything:... for store %{public}s. WHY IS THIS STILL CALLED???", store.description());
    dispatch([store = store.shared_from_this(), acknowledge = std::move(acknowledge)](YTKDPhotoLibraryDeviceObserver& self) mutable {
        self.synchronizeSyncedAlbumWithStore(*store);
        self.synchronizeMemoryWithStore(*store);
        std::move(acknowledge)();
    });
}

void YTKDPhotoLibraryDeviceObserver::collectionsChanged(const std::vector<photosui::MemoryCollection>& collections) {
    std::optional<photosui::MemoryCollection> changed;
    if (!collections.empty()) changed = collections.front();
    dispatch([changed](YTKDPhotoLibraryDeviceObserver& self) {
        photosLog().log("%{public}s collectionsChanged", "_YTKDPhotoLibraryDeviceObserver");
        const auto& old = self.memoryCollection_;
        if (changed && old && changed->localIdentifier == old->localIdentifier) {
            if (changed->remoteCount != old->remoteCount) {
                self.memoryCollection_ = changed;
                std::optional<photosui::KeepsyReader> reader;
                if (self.memoryKeepsy_) reader = self.memoryKeepsy_->reader();
                self.synchronizeMemoryAssetWithReader(reader);
            } else if (changed->localCount != old->localCount) {
                self.memoryCollection_ = changed;
            }
            return;
        }
        std::shared_ptr<photosui::Keepsy> keepsy;
        if (changed) {
            if (auto assets = photosui::AssetCollection::fetchWithLocalIdentifier(changed->localIdentifier))
                keepsy = photosui::Keepsy::forAssetCollection(*assets);
            else
                photosLog().error("%{public}s: no asset collection for ridar collection %{public}s", "_YTKDPhotoLibraryDeviceObserver",
                                  changed->localIdentifier);
        }
        photosLog().log("%{public}s: changing album from %{public}s to %{public}s", "_YTKDPhotoLibraryDeviceObserver",
                        old ? old->localIdentifier : std::string("(null)"), changed ? changed->localIdentifier : std::string("(null)"));
        self.memoryCollection_ = changed;
        self.memoryKeepsy_ = keepsy;
        std::optional<photosui::KeepsyReader> reader;
        if (keepsy) reader = keepsy->reader();
        self.synchronizeMemoryAssetWithReader(reader);
    });
}

}  // namespace tiklotimekitd
