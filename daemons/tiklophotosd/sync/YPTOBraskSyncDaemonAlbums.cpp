// The synced albums: one regular album of the device per phone album and collection target,
// holding those of its assets the device has; every other regular album is deleted.

#include "common/core/Time.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/sync/YPTOBraskSyncDaemon.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/locale/CurrentLocale.h"
#include "platform/locale/LocaleFacts.h"

namespace tiklophotosd {

namespace photos = platform::photos;
using platform::photosui::RidarCollection;
using platform::photosui::RidarCollectionList;

namespace {

const char* const kUpdateCollectionsTransaction = "com.tamsor.tiklophotosd.update-asset-collections";

std::string albumTitle(std::int64_t target) {
    return "Album-" + std::to_string(target) + " [" +
           platform::locale::shortDateMediumTime(common::now(), platform::locale::currentLocaleIdentifier()) + "]";
}

}  // namespace

std::shared_ptr<const photos::AssetCollection> YPTOBraskSyncDaemon::fetchAssetCollectionForIdentifier(const std::string& identifier) {
    auto albums = photos::PhotoLibrary::shared().fetchCollections(photos::CollectionType::Album, photos::CollectionSubtype::Any,
                                                                  std::set<std::string>{identifier});
    if (!albums || albums->empty()) return nullptr;
    return albums->objectAt(0);
}

std::set<std::string> YPTOBraskSyncDaemon::localIdentifiersInCollection(const std::shared_ptr<const photos::AssetCollection>& collection) {
    std::set<std::string> identifiers;
    if (!collection) return identifiers;
    if (auto assets = photos::PhotoLibrary::shared().fetchAssetsInCollection(*collection, {.includeHiddenAssets = true}))
        for (const auto& asset : *assets) identifiers.insert(asset->localIdentifier);
    return identifiers;
}

void YPTOBraskSyncDaemon::fetchLoadedRidarCollections() {
    std::vector<LoadedRidarCollection> loaded;
    for (const RidarCollection& record : RidarCollectionList::sharedRidarCollectionList().ridarCollections()) {
        LoadedRidarCollection collection{record, {}, fetchAssetCollectionForIdentifier(record.localIdentifier), {}};
        collection.localIdentifiers = localIdentifiersInCollection(collection.assetCollection);
        collection.remoteIdentifiers = collection.localIdentifiers;
        loaded.push_back(std::move(collection));
    }
    loadedRidarCollections_ = std::move(loaded);
}

void YPTOBraskSyncDaemon::synchronizeAssetCollections(const photosync::YPTOSyncRequest& request) {
    syncChecker_.assertCurrent();
    bool changed = false;
    auto collections = loadedRidarCollectionsFromRequest(request, changed);
    if (deleteAssetCollectionsNotIn(collections)) changed = true;
    loadedRidarCollections_ = std::move(collections);
    if (changed) updatePrefsAndNotifyRidarCollectionsHaveChanged();
}

std::vector<LoadedRidarCollection> YPTOBraskSyncDaemon::loadedRidarCollectionsFromRequest(const photosync::YPTOSyncRequest& request,
                                                                                         bool& hasChanges) {
    std::vector<LoadedRidarCollection> collections;
    const auto library = request.library() ? request.library() : std::make_shared<photosync::YPTOLibrary>();
    const auto map = request.collectionTargetMap();
    if (!map || !map->collectionTargetMapEntries()) return collections;
    for (const auto& entry : *map->collectionTargetMapEntries()) {
        const std::int64_t target = entry->collectionTarget();
        const auto albumIdentifier = photosync::localIdentifier(*entry);
        if (!albumIdentifier) {
            kSyncLog.error("Skipping a collection target map entry without a valid UUID");
            continue;
        }
        const std::set<std::string> remote = photosync::assetIdentifiersForCollectionIdentifier(*library, *albumIdentifier);
        const LoadedRidarCollection* old = nullptr;
        for (const auto& candidate : *loadedRidarCollections_)
            if (candidate.ridarCollection.remoteIdentifier == *albumIdentifier && candidate.ridarCollection.collectionTarget == target) {
                old = &candidate;
                break;
            }
        RidarCollection record;
        std::shared_ptr<const photos::AssetCollection> album;
        std::set<std::string> local;
        if (old) {
            record = old->ridarCollection;
            album = old->assetCollection;
            local = old->localIdentifiers;
        } else {
            auto created = createRidarCollection(*albumIdentifier, target);
            if (!created) continue;
            record = *created;
            album = fetchAssetCollectionForIdentifier(record.localIdentifier);
        }
        std::set<std::string> toRemove, toAdd;
        for (const auto& id : local)
            if (!remote.count(id)) toRemove.insert(id);
        for (const auto& id : remote)
            if (!local.count(id)) toAdd.insert(id);
        auto removeAssets = fetchResult_ ? fetchResult_->assetsInSet(toRemove) : std::vector<std::shared_ptr<const photos::Asset>>{};
        auto addAssets = fetchResult_ ? fetchResult_->assetsInSet(toAdd) : std::vector<std::shared_ptr<const photos::Asset>>{};
        platform::Semaphore updated;
        bool succeeded = false;
        updateCollection(album, addAssets, removeAssets, [&](bool success) {
            succeeded = success;
            updated.signal();
        });
        updated.wait();
        for (const auto& asset : removeAssets) local.erase(asset->localIdentifier);
        for (const auto& asset : addAssets) local.insert(asset->localIdentifier);
        // A failed update leaves the album as it was: read its members back so the counts tell
        // what it holds.
        if (!succeeded && (!addAssets.empty() || !removeAssets.empty()) && album) local = localIdentifiersInCollection(fetchAssetCollectionForIdentifier(album->localIdentifier));
        record.remoteCount = static_cast<std::int64_t>(remote.size());
        record.localCount = static_cast<std::int64_t>(local.size());
        if (auto phoneAlbum = photosync::assetCollectionForCollectionIdentifier(*library, *albumIdentifier)) {
            record.title = phoneAlbum->title().value_or("");
            record.subtitle = phoneAlbum->subtitle().value_or("");
            auto key = photosync::keyAssetUUIDAsUUID(*phoneAlbum);
            record.keyAssetUUIDString = key ? std::optional(key->string()) : std::nullopt;
        }
        if (!old || !(record == old->ridarCollection)) hasChanges = true;
        collections.push_back(LoadedRidarCollection{std::move(record), remote, album, std::move(local)});
    }
    return collections;
}

bool YPTOBraskSyncDaemon::deleteAssetCollectionsNotIn(const std::vector<LoadedRidarCollection>& collections) {
    auto albums = photos::PhotoLibrary::shared().fetchCollections(photos::CollectionType::Album, photos::CollectionSubtype::AlbumRegular);
    if (!albums) return false;
    std::vector<std::shared_ptr<const photos::AssetCollection>> others;
    for (const auto& album : *albums) {
        const bool kept = std::any_of(collections.begin(), collections.end(),
                                      [&](const LoadedRidarCollection& c) { return c.ridarCollection.localIdentifier == album->localIdentifier; });
        if (!kept) others.push_back(album);
    }
    if (others.empty()) return false;
    if (auto deleted = photos::PhotoLibrary::shared().performChangesAndWait([&](photos::ChangeRequests& changes) { changes.deleteCollections(others); });
        !deleted)
        kSyncLog.error("Could not delete albums %zu, error %@", others.size(), deleted.error());
    return true;
}

void YPTOBraskSyncDaemon::updatePrefsAndNotifyRidarCollectionsHaveChanged() {
    std::vector<RidarCollection> records;
    for (const auto& collection : *loadedRidarCollections_) records.push_back(collection.ridarCollection);
    auto& list = RidarCollectionList::sharedRidarCollectionList();
    list.setRidarCollections(std::move(records));
    if (auto written = list.writeRidarCollectionListToPreferences(); !written) kSyncLog.error("Could not store the synced albums: %@", written.error());
    postDistributed(kRidarCollectionChangedNotification);
}

std::optional<RidarCollection> YPTOBraskSyncDaemon::createRidarCollection(const std::string& remoteIdentifier, std::int64_t target) {
    std::string placeholder;
    auto created = photos::PhotoLibrary::shared().performChangesAndWait(
        [&](photos::ChangeRequests& changes) { placeholder = changes.createCollection(albumTitle(target)).placeholderLocalIdentifier(); });
    RidarCollection record;
    record.collectionTarget = target;
    record.remoteIdentifier = remoteIdentifier;
    record.localIdentifier = created ? placeholder : "";
    if (!created || placeholder.empty()) {
        kSyncLog.error("Error trying to create asset collection for %{public}s: %@", record.description(), created ? std::optional<common::Error>() : std::optional(created.error()));
        return std::nullopt;
    }
    kSyncLog.log("Created new album  %{public}s", record.description());
    return record;
}

void YPTOBraskSyncDaemon::updateCollection(std::shared_ptr<const photos::AssetCollection> collection,
                                           std::vector<std::shared_ptr<const photos::Asset>> add,
                                           std::vector<std::shared_ptr<const photos::Asset>> remove, std::function<void(bool)> completion) {
    if (!collection) {
        kSyncLog.error("Cannot add assets %zu or remove assets %zu to album (null)", add.size(), remove.size());
        completion(false);
        return;
    }
    if (add.empty() && remove.empty()) {
        completion(false);
        return;
    }
    auto transaction = std::make_shared<YPTOTransaction>(kUpdateCollectionsTransaction);
    // The completion runs also for an update a newer request cancelled before it ran, so that
    // whoever waits for it (the album drain of the sync status) is not left waiting.
    auto succeeded = std::make_shared<bool>(false);
    importAssetsQueue().addOperation(
        [collection, add, remove, succeeded] {
            kSyncLog.log("Updating assetCollection %{public}s with addedAssets: %zu removedAssets: %zu", collection->description(), add.size(),
                         remove.size());
            auto updated = photos::PhotoLibrary::shared().performChangesAndWait([&](photos::ChangeRequests& changes) {
                auto& request = changes.changeCollection(*collection);
                request.addAssets(add);
                request.removeAssets(remove);
            });
            if (!updated) kSyncLog.error("Failed to update assetCollection %{public}s: %@", collection->description(), updated.error());
            *succeeded = updated.has_value();
        },
        [transaction, succeeded, completion] { completion(*succeeded); });
}

void YPTOBraskSyncDaemon::updateLoadedRidarCollectionsWithChanges(const photos::FetchResultChangeDetails<photos::Asset>& details,
                                                                  std::function<void()> completion) {
    syncChecker_.assertCurrent();
    if (!loadedRidarCollections_) {
        completion();
        return;
    }
    auto self = shared_from_this();
    if (details.hasIncrementalChanges) {
        if (deleteOldAssetsFromLoadedRidarCollections(details.removedObjects)) updatePrefsAndNotifyRidarCollectionsHaveChanged();
        insertNewAssetsIntoLoadedRidarCollections(details.insertedObjects, [self, completion](bool inserted) {
            if (inserted) self->updatePrefsAndNotifyRidarCollectionsHaveChanged();
            completion();
        });
        return;
    }
    kSyncLog.error("Whoa!! does this ever happen?");
    for (auto& collection : *loadedRidarCollections_) {
        collection.localIdentifiers = localIdentifiersInCollection(collection.assetCollection);
        collection.ridarCollection.localCount = static_cast<std::int64_t>(collection.localIdentifiers.size());
    }
    insertNewAssetsIntoLoadedRidarCollections(details.fetchResultAfterChanges.objects(), [self, completion](bool) {
        self->updatePrefsAndNotifyRidarCollectionsHaveChanged();
        completion();
    });
}

bool YPTOBraskSyncDaemon::deleteOldAssetsFromLoadedRidarCollections(const std::vector<std::shared_ptr<const photos::Asset>>& removed) {
    bool changed = false;
    for (const auto& asset : removed)
        for (auto& collection : *loadedRidarCollections_)
            if (collection.localIdentifiers.erase(asset->localIdentifier)) {
                collection.ridarCollection.localCount = static_cast<std::int64_t>(collection.localIdentifiers.size());
                changed = true;
            }
    return changed;
}

void YPTOBraskSyncDaemon::insertNewAssetsIntoLoadedRidarCollections(const std::vector<std::shared_ptr<const photos::Asset>>& inserted,
                                                                    std::function<void(bool)> completion) {
    syncChecker_.assertCurrent();
    struct Flags {
        bool any = false;
    };
    auto flags = std::make_shared<Flags>();
    platform::Group outer;
    auto self = shared_from_this();
    for (const auto& asset : inserted) {
        platform::Group inner;
        auto insertedHere = std::make_shared<bool>(false);
        for (std::size_t index = 0; index < loadedRidarCollections_->size(); ++index) {
            const auto& collection = (*loadedRidarCollections_)[index];
            if (!collection.remoteIdentifiers.count(asset->localIdentifier)) continue;
            outer.enter();
            inner.enter();
            const std::uint32_t generation = currentSyncRequest_;
            const std::string remoteIdentifier = collection.ridarCollection.remoteIdentifier;
            const std::int64_t target = collection.ridarCollection.collectionTarget;
            updateCollection(collection.assetCollection, {asset}, {}, [self, asset, generation, remoteIdentifier, target, flags, insertedHere, outer, inner](bool success) {
                self->syncQueue_.async([self, asset, generation, remoteIdentifier, target, flags, insertedHere, outer, inner, success] {
                    const bool done = success && generation == self->currentSyncRequest_;
                    if (done)
                        for (auto& loaded : *self->loadedRidarCollections_)
                            if (loaded.ridarCollection.remoteIdentifier == remoteIdentifier && loaded.ridarCollection.collectionTarget == target) {
                                loaded.localIdentifiers.insert(asset->localIdentifier);
                                loaded.ridarCollection.localCount = static_cast<std::int64_t>(loaded.localIdentifiers.size());
                            }
                    if (done) flags->any = *insertedHere = true;
                    inner.leave();
                    outer.leave();
                });
            });
        }
        inner.notify(syncQueue_, [asset, insertedHere] {
            if (!*insertedHere) kSyncLog.error("stray asset; %{public}s does not belong in any collection or it's already in them", asset->localIdentifier);
        });
    }
    outer.notify(syncQueue_, [flags, completion] { completion(flags->any); });
}

}  // namespace tiklophotosd
