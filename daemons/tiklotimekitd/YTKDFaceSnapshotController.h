#pragma once
// Keeps the face snapshot images current: watches every collection store, works out which
// snapshots are missing or stale, has the snapshotter render them one after the other in
// rounds, stores each image in the shared image cache with the context it was rendered in,
// tells its observers which key changed and removes images no face needs. Holds every request
// for its first 15 seconds (none as the snapshot testing tool), then runs its start-up work
// first. Snapshot state lives on the work queue; observers are told on their own queue.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "daemons/tiklotimekitd/YTKDCollectionCoordinator.h"
#include "daemons/tiklotimekitd/YTKDCollectionStoreObserver.h"
#include "platform/clockface/FaceSnapshotter.h"
#include "platform/clockface/SnapshotContext.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Semaphore.h"

namespace tiklotimekitd {

class YTKDFaceSnapshotControllerObserver {
public:
    virtual ~YTKDFaceSnapshotControllerObserver() = default;
    virtual void faceSnapshotChangedForKey(const std::string& key) = 0;
};

// An image, or none.
using SnapshotImageCompletion = common::OnceCallback<void(std::optional<common::Bytes>)>;

inline constexpr std::string_view kFaceSnapshotsAreDirtyKey = "YTKFaceSnapshotsAreDirtyKey";

class YTKDFaceSnapshotController final : public YTKDCollectionLifecycleObserver,
                                         public YTKDCollectionStoreObserver,
                                         public std::enable_shared_from_this<YTKDFaceSnapshotController> {
public:
    static std::shared_ptr<YTKDFaceSnapshotController> create();
    ~YTKDFaceSnapshotController() override;

    void addObserver(std::weak_ptr<YTKDFaceSnapshotControllerObserver> observer);
    void removeObserver(const YTKDFaceSnapshotControllerObserver* observer);
    void updateAllSnapshots();
    void updateSnapshotForFace(platform::clockface::Face face);
    // Rendered at once, outside the cache; the completion runs on a global queue.
    void snapshotFace(platform::clockface::Face face, common::Dictionary options, SnapshotImageCompletion completion);
    void snapshotLibrarySelectedFaceForDeviceUUID(std::optional<common::Uuid> deviceUUID, common::Dictionary options,
                                                  SnapshotImageCompletion completion);
    // Runs `block` on the main queue once everything queued before it has run.
    void performAfterCompletingCurrentlyPendingSnapshots(common::OnceCallback<void()> block);
    void createFaceForPerformanceTesting(std::int32_t style);
    const platform::Queue& queue() const { return queue_; }

    // Lifecycle observer.
    void collectionStoreHasBeenCreated(std::shared_ptr<YTKDCollectionStore> store) override;
    void collectionStoreWillBePurged(std::shared_ptr<YTKDCollectionStore> store) override;

    // Store observer (on the store's observer queue).
    void collectionStoreLoadOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid>, std::optional<common::Uuid>, FacesByUUID faces,
                                         SeqId seqId, Acknowledge acknowledge) override;
    void collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore&, std::optional<common::Uuid> selectedUUID, SeqId seqId) override;
    void collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid>, SeqId seqId) override;
    void collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore&, common::Uuid uuid, platform::clockface::FaceConfiguration,
                                                              SeqId seqId) override;
    void collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore&, common::Uuid uuid, std::optional<std::string>,
                                                                  SeqId seqId, Acknowledge acknowledge) override;
    void collectionStoreDidAddFace(YTKDCollectionStore&, std::optional<platform::clockface::Face> face, common::Uuid uuid,
                                   SeqId seqId) override;
    void collectionStoreDidUpgradeFace(YTKDCollectionStore&, platform::clockface::Face face, common::Uuid uuid, SeqId seqId) override;
    void collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore&, std::int32_t style, common::Uuid uuid, SeqId seqId,
                                             Acknowledge acknowledge) override;

private:
    using Completion = common::OnceCallback<void()>;

    // One snapshot to render.
    struct SnapshotObject {
        platform::clockface::Face face;
        common::Dictionary options;
        std::string key;
        platform::clockface::SnapshotContext context;
        bool snapshotStale = false;
        bool operator==(const SnapshotObject& other) const;
    };

    YTKDFaceSnapshotController();
    void start();
    void onQueueAsync(common::OnceCallback<void(YTKDFaceSnapshotController&)> work);
    void noteSeqId(const YTKDCollectionStore& store, SeqId seqId);
    void checkFace(std::optional<platform::clockface::Face> face);

    // On the queue.
    void queueStartUp();
    void queueRegisterStore(const std::shared_ptr<YTKDCollectionStore>& store);
    void queueLoadArchives();
    void queueSaveContexts();
    void queueSaveKeysWithBlankComplications();
    std::vector<SnapshotObject> queueSnapshotObjectsForFace(const std::optional<platform::clockface::Face>& face);
    std::vector<SnapshotObject> queueAllSnapshotObjects();
    void queueUpdateAllSnapshots();
    void queueUpdateSnapshots(std::vector<SnapshotObject> objects, Completion completion);
    void queueSnapshotFaces(std::vector<SnapshotObject> objects, std::size_t index, Completion completion);
    void queueDidRender(std::vector<SnapshotObject> objects, std::size_t index, Completion completion, bool blankComplication,
                        std::optional<common::Bytes> image, std::uint64_t startedNanos);
    void queueEndRound(bool snapshotsTaken, Completion completion);
    void queueStartSnapshottingActivity();
    void queueEndSnapshottingActivity(bool snapshotsTaken);
    void queueCleanCache();
    void queueCleanCacheExcludingKeys(const std::set<std::string>& keep);
    bool queueSnapshotExistsForKey(const std::string& key) const;
    void notifyFaceSnapshotChangedForKey(const std::string& key);

    platform::Queue queue_;
    platform::QueueChecker checker_;
    platform::Queue observerCallbackQueue_;
    platform::Queue observersGuard_;
    std::vector<std::weak_ptr<YTKDFaceSnapshotControllerObserver>> observers_;
    std::map<std::string, platform::clockface::SnapshotContext> snapshotContexts_;
    std::vector<std::string> snapshotKeysWithBlankComplications_;
    platform::Semaphore setImageForKeyOperationsCount_{4};
    std::vector<SnapshotObject> currentSnapshots_;
    std::vector<Completion> currentSnapshotCompletions_;
    std::vector<SnapshotObject> pendingSnapshots_;
    std::vector<Completion> pendingSnapshotCompletions_;
    platform::clockface::FaceSnapshotter snapshotter_;
    std::set<const YTKDCollectionStore*> registeredStores_;
};

}  // namespace tiklotimekitd
