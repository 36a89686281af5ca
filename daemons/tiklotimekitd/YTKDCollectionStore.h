#pragma once
// One collection of clock faces on disk and in memory: the faces of one collection identifier
// for one paired device (or none: a global store), their order, the selected face, and a
// journal of sequence identifiers from which an observer that fell behind catches up.
//
// Layout under "<home>/CollectionStores": "GlobalStores/<identifier>" or
// "PerDeviceStores/<device UUID>/<identifier>", holding "setup-complete", "sequence-id.string",
// "manifest.plist", "manifest-sequence-id.string", "selected-uuid.string",
// "selected-uuid-sequence-id.string", "last-delete-sequence-id.string", "deleted.plist",
// "version.string", "build-version.string", "Faces/<UUID>/{face.json, Resources (link),
// added-, configuration-, resources-, upgrade-sequence-id.string}" and "Resources/<UUID>".
// Every path is opened beneath the store root, so a store can only ever touch its own folder.
//
// Threads: all state lives on the store's queue; getters wait for it, changes are queued behind
// earlier ones, and observers hear of each change on the observer callback queue once it is on
// disk. The coordinator hands out one store object per folder.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/fs/Directory.h"
#include "daemons/tiklotimekitd/YTKDCollectionManifest.h"
#include "daemons/tiklotimekitd/YTKDCollectionStoreKey.h"
#include "daemons/tiklotimekitd/YTKDCollectionStoreObserver.h"
#include "platform/dispatch/QueueChecker.h"

namespace tiklotimekitd {

// A resource directory a client passed as an open folder (already checked for where it is).
using ResourceFolder = std::shared_ptr<const common::UniqueFd>;

class YTKDCollectionStore : public std::enable_shared_from_this<YTKDCollectionStore> {
public:
    // Opens (creating, or wiping when its setup never completed) the store; none when the
    // identifier or the device cannot name a folder.
    static std::shared_ptr<YTKDCollectionStore> initWithCollectionIdentifier(std::string collectionIdentifier,
                                                                            std::optional<common::Uuid> deviceUUID);
    // Every store on disk: the global ones, then each device's; the library first in each group.
    static void enumerateStoreIdentifiersWithBlock(
        const std::function<void(const std::string&, const std::optional<common::Uuid>&)>& block);
    // Deletes the stores of every device not given, then the global stores when any device's are left.
    static void cleanupOrphanedStoresWithCurrentDeviceUUIDs(const std::set<common::Uuid>& deviceUUIDs);

    ~YTKDCollectionStore();

    const std::string& collectionIdentifier() const { return collectionIdentifier_; }
    const std::optional<common::Uuid>& deviceUUID() const { return deviceUUID_; }
    std::string description() const;

    // Properties (getters wait; setters are queued).
    float version() const;
    void setVersion(float version);
    std::optional<std::string> buildVersion() const;
    void setBuildVersion(std::string buildVersion);
    bool isBuildVersionOutdated() const;
    bool isInitialSetupComplete() const;
    void markInitialSetupComplete();
    bool refusesToDeleteLastFace() const;
    void setRefusesToDeleteLastFace(bool refuses);
    // Returns once everything queued before it has run.
    void synchronize() const;

    // Changes, queued; their notification reaches the sync observer too.
    void setOrderedUUIDs(std::vector<common::Uuid> uuids);
    void setSelectedUUID(std::optional<common::Uuid> uuid);
    void addFace(platform::clockface::Face face, common::Uuid uuid, ResourceFolder resources = nullptr);
    void updateFaceForUUIDWithConfiguration(common::Uuid uuid, platform::clockface::FaceConfiguration configuration);
    void updateFaceForUUIDWithResourceDirectory(common::Uuid uuid, std::optional<std::string> directory,
                                                ResourceFolder folder = nullptr);
    void upgradeFace(platform::clockface::Face face, common::Uuid uuid);
    void removeFaceForUUID(common::Uuid uuid);
    // A fresh UUID per face, in order, the first selected; then resetCollectionStore to observers.
    void swapInTheseFaces(std::vector<platform::clockface::Face> faces);

    // The same changes, made for the phone: the sync observer only hears the sequence number.
    void withoutNotifyingSyncObserverSetOrderedUUIDs(std::vector<common::Uuid> uuids);
    void withoutNotifyingSyncObserverSetSelectedUUID(std::optional<common::Uuid> uuid);
    void withoutNotifyingSyncObserverAddFace(platform::clockface::Face face, common::Uuid uuid);
    void withoutNotifyingSyncObserverUpdateFaceForUUIDWithConfiguration(common::Uuid uuid,
                                                                        platform::clockface::FaceConfiguration configuration);
    void withoutNotifyingSyncObserverUpdateFaceForUUIDWithResourceDirectory(common::Uuid uuid,
                                                                            std::optional<std::string> directory);
    void withoutNotifyingSyncObserverUpgradeFace(platform::clockface::Face face, common::Uuid uuid);
    void withoutNotifyingSyncObserverRemoveFaceForUUID(common::Uuid uuid);
    void withoutNotifyingSyncObserverResetWithFaces(FacesByUUID faces, std::vector<common::Uuid> orderedUUIDs,
                                                    std::optional<common::Uuid> selectedUUID);

    void removeUnusedResourceDirectories();

    // Reads (wait for the queue).
    std::optional<platform::clockface::Face> faceForUUID(const std::optional<common::Uuid>& uuid);
    std::optional<platform::clockface::Face> faceForMigrationForUUID(const std::optional<common::Uuid>& uuid) const;
    std::int32_t faceStyleForUUID(const common::Uuid& uuid) const;
    std::vector<common::Uuid> orderedUUIDs() const;
    std::optional<common::Uuid> selectedUUID() const;
    bool isEmpty();

    // After everything queued before it and every observer call that work queued, on the
    // observer callback queue.
    void flushWithObserverCallback(common::OnceCallback<void()> callback);
    void flushAndComputeValidationHashWithObserverCallback(common::OnceCallback<void(std::string)> callback);

    // Observers (held weakly) and the one sync observer (held strongly).
    void addObserver(std::weak_ptr<YTKDCollectionStoreObserver> observer);
    void addObserverWithSeqId(std::weak_ptr<YTKDCollectionStoreObserver> observer, std::optional<SeqId> seqId);
    void removeObserver(const std::shared_ptr<YTKDCollectionStoreObserver>& observer);
    void setSyncObserver(std::shared_ptr<YTKDCollectionStoreSyncObserver> observer, std::optional<SeqId> seqId);
    void clearSyncObserver();

    const platform::Queue& queue() const { return queue_; }
    const platform::Queue& observerCallbackQueue() const { return observerQueue_; }

private:
    struct Pending;
    using ObserverCall = std::function<void(YTKDCollectionStoreObserver&, YTKDCollectionStore&)>;
    using AckedCall = std::function<void(YTKDCollectionStoreObserver&, YTKDCollectionStore&, Acknowledge)>;

    YTKDCollectionStore(std::string collectionIdentifier, std::optional<common::Uuid> deviceUUID,
                        common::fs::Directory directory, std::string devicePath);
    void load();

    void onQueueAsync(common::OnceCallback<void(YTKDCollectionStore&)> work);
    void onObserverQueueAsync(common::OnceCallback<void()> work);

    // Face operations (YTKDCollectionStoreFaces.cpp), on the queue.
    // The cached face, loaded on first use; valid until the cache next changes.
    const platform::clockface::Face* queueCachedFace(const common::Uuid& uuid);
    std::optional<platform::clockface::Face> queueFaceForUUID(const common::Uuid& uuid);
    std::optional<platform::clockface::Face> loadFace(const common::Uuid& uuid, platform::clockface::Migration migration) const;
    bool queueIsEmptyExceptForUUID(const std::optional<common::Uuid>& except);
    bool queueAddFace(std::optional<platform::clockface::Face> face, const common::Uuid& uuid, const ResourceFolder& resources);
    bool queueSetSelectedUUID(const std::optional<common::Uuid>& uuid);
    bool queueSetOrderedUUIDs(const std::vector<common::Uuid>& uuids);
    void queueIncrementSeqId();
    FacesByUUID queueCopyAllFacesByUUID();
    void queueClearRemovalsThroughSeqId(std::optional<SeqId> seqId);
    std::optional<std::string> installResourceDirectory(const common::Uuid& uuid, const std::optional<std::string>& path,
                                                        const ResourceFolder& folder);
    void deleteResourceDirectory(const std::optional<std::string>& directory) const;
    void removeResourceDirectoriesExcept(const std::set<std::string>& keep) const;
    std::set<std::string> queueResourceNamesInUse();
    void writeRemovals() const;
    std::string facePath(const common::Uuid& uuid, std::string_view file = {}) const;

    void privateSetOrderedUUIDs(std::vector<common::Uuid> uuids, bool skipSyncObserver);
    void privateSetSelectedUUID(std::optional<common::Uuid> uuid, bool skipSyncObserver);
    void privateAddFace(platform::clockface::Face face, common::Uuid uuid, ResourceFolder resources, bool skipSyncObserver);
    void privateUpdateConfiguration(common::Uuid uuid, platform::clockface::FaceConfiguration configuration, bool skipSyncObserver);
    void privateUpdateResourceDirectory(common::Uuid uuid, std::optional<std::string> directory, ResourceFolder folder,
                                        bool skipSyncObserver);
    void privateUpgradeFace(platform::clockface::Face face, common::Uuid uuid, bool skipSyncObserver);
    void privateRemoveFace(common::Uuid uuid, bool skipSyncObserver);
    void privateResetWithFaces(FacesByUUID faces, std::vector<common::Uuid> orderedUUIDs,
                               std::optional<common::Uuid> selectedUUID, std::function<void()> completion);

    // Observers (YTKDCollectionStoreObservers.cpp), on the queue.
    std::vector<std::shared_ptr<YTKDCollectionStoreObserver>> liveObservers();
    void queueNotify(ObserverCall call, bool skipSyncObserver);
    void queueNotifyWithAcknowledgement(AckedCall call, bool skipSyncObserver, std::function<void()> completion);
    void queueLoadFullCollectionForObserver(std::weak_ptr<YTKDCollectionStoreObserver> observer, std::function<void()> completion);
    void queuePlaybackChangesForObserver(std::weak_ptr<YTKDCollectionStoreObserver> observer, SeqId from);
    void queueSuppressed(SeqId seqId);

    // The validation hash (YTKDCollectionStoreHash.cpp).
    std::string queueComputeValidationHash();

    const std::string collectionIdentifier_;
    const std::optional<common::Uuid> deviceUUID_;
    platform::Queue queue_;
    platform::QueueChecker checker_;
    common::fs::Directory directory_;
    const std::string devicePath_;
    SeqId seqId_ = 0;
    std::vector<std::weak_ptr<YTKDCollectionStoreObserver>> observers_;
    std::shared_ptr<YTKDCollectionStoreSyncObserver> syncObserver_;
    platform::Queue observerQueue_;
    bool initialSetupComplete_ = false;
    bool refusesToDeleteLastFace_ = false;
    YTKDCollectionManifest manifest_;
    FacesByUUID facesByUUID_;
    std::optional<common::Uuid> selectedUUID_;
    std::map<common::Uuid, SeqId> removals_;
};

}  // namespace tiklotimekitd
