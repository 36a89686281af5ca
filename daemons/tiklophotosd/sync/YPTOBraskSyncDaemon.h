#pragma once
// The photos sync daemon's principal object for the current protocol: the phone sends one
// sync request (message id 8) describing its library and albums; the daemon answers with the
// device's library, deletes what the phone no longer has, rebuilds the synced albums and
// imports each photo file that follows (id 9). All sync state lives on the serial queue
// "com.tamsor.tiklophotosd.sync"; deferred work remembers the generation it started under and
// does nothing once a newer request has begun. The legacy side (YPTOTikloSide) derives from it.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "daemons/tiklophotosd/messagecenter/YMSMessageCenter.h"
#include "daemons/tiklophotosd/utilities/YPTOTransaction.h"
#include "libs/messages/photos/PhotoSyncViews.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photosui/RidarCollections.h"

namespace tiklophotosd {

inline constexpr const char* kSyncQueueLabel = "com.tamsor.tiklophotosd.sync";
inline constexpr const char* kLaunchNotification = "com.tamsor.tiklophotos.wynlaunchnotification";
inline constexpr const char* kPhotosAppBundleID = "com.tamsor.TikloPhotos";
inline constexpr const char* kSyncStatusChangedNotification = "YPTOSyncStatusChanged";
inline constexpr const char* kSyncStatusIsSyncingKey = "YPTOSyncStatusIsSyncing";
inline constexpr const char* kSyncStatusExpectedLibrarySizeKey = "YPTOSyncStatusExpectedLibrarySize";
inline constexpr const char* kRidarCollectionChangedNotification = "YPTORidarCollectionChanged";
inline constexpr const char* kSyncRequestFileName = "SyncRequest.pbdata";

// One synced album in memory.
struct LoadedRidarCollection {
    platform::photosui::RidarCollection ridarCollection;
    std::set<std::string> remoteIdentifiers;
    std::shared_ptr<const platform::photos::AssetCollection> assetCollection;
    std::set<std::string> localIdentifiers;
};

// The daemon's fetch of the library with its lookup by local identifier, built on first use.
class LibraryFetch {
public:
    explicit LibraryFetch(platform::photos::FetchResult<platform::photos::Asset> result) : result_(std::move(result)) {}
    const platform::photos::FetchResult<platform::photos::Asset>& result() const { return result_; }
    std::shared_ptr<const platform::photos::Asset> assetForLocalIdentifier(const std::string& identifier);
    // In the set's order; identifiers without an asset are skipped.
    std::vector<std::shared_ptr<const platform::photos::Asset>> assetsInSet(const std::set<std::string>& identifiers);

private:
    platform::photos::FetchResult<platform::photos::Asset> result_;
    std::optional<std::unordered_map<std::string, std::size_t>> index_;
};

// The details of a change worth acting on for `fetch`; none when nothing relevant changed.
std::optional<platform::photos::FetchResultChangeDetails<platform::photos::Asset>> relevantChangeDetails(
    const platform::photos::Change& change, const platform::photos::FetchResult<platform::photos::Asset>& fetch);

class YPTOBraskSyncDaemon : public YMSMessageCenterDelegate,
                            public platform::photos::ChangeObserver,
                            public std::enable_shared_from_this<YPTOBraskSyncDaemon> {
public:
    ~YPTOBraskSyncDaemon() override;

    // Blocks until the first unlock, then registers with the library and resumes the centre.
    common::Result<void> start();

    const std::shared_ptr<YMSMessageCenter>& messageCenter() const { return messageCenter_; }
    const platform::Queue& syncQueue() const { return syncQueue_; }

    void photoLibraryDidChange(const platform::photos::Change& change) override;
    void didChangeConnectedState(YMSMessageCenter& center, bool connected) override;

protected:
    YPTOBraskSyncDaemon();

    // Hooks of the legacy side.
    virtual void legacyConfigureMessageCenter(YMSMessageCenter&) {}
    virtual void reportToCumbrel() {}
    void invalidateLaunchInfo();
    void updateLaunchInfo();
    // The connection change of the base: sets the state and resumes a saved request.
    void applyConnectedState(bool connected);
    // Tells the photos app and the distributed centre whether a sync is in hand.
    void reportProgress(bool syncing, std::uint64_t expectedLibrarySize);

private:
    void handleSyncRequestMessage(const std::shared_ptr<YMSIncomingRequest>& request);
    void handleIncomingAssetResource(const std::shared_ptr<YMSIncomingFile>& file);
    std::shared_ptr<photosync::YPTOSyncResponse> handleSyncRequest(const std::shared_ptr<photosync::YPTOSyncRequest>& request,
                                                                   std::shared_ptr<const void> context);
    std::shared_ptr<photosync::YPTOSyncRequest> readSyncRequest();
    void writePendingSyncRequest(const photosync::YPTOSyncRequest& request);
    void removePendingSyncRequest();
    void resumePendingSyncRequest();
    void scheduleDeleteAssets(const std::vector<std::shared_ptr<photosync::YPTOAsset>>& assets, std::shared_ptr<const void> context);
    void scheduleImportAssetResource(const std::filesystem::path& url, const common::Dictionary& metadata, std::shared_ptr<const void> context);
    void cancelPendingDeleteAndImportAssets();
    void changeDone(std::uint32_t generation, std::uint32_t count);
    void fetchLibraryAssets();
    static platform::photos::FetchOptions libraryAssetsOptions();
    // Brings the fetch up to the library's present state after the import queue drained.
    void catchUpWithLibrary();
    bool deleteDuplicateLibraryAssets();
    void updateSyncingStatus();
    void performBlockAfterDelayedAssetCollectionUpdatesIfNeeded(std::function<void()> block);
    void invalidatePhotosAppSnapshot();
    void requestPhotosAppSnapshotUpdate();
    platform::OperationQueue& importAssetsQueue();
    std::filesystem::path pendingRequestPath() const;

    // Albums.
    void fetchLoadedRidarCollections();
    void synchronizeAssetCollections(const photosync::YPTOSyncRequest& request);
    std::vector<LoadedRidarCollection> loadedRidarCollectionsFromRequest(const photosync::YPTOSyncRequest& request, bool& hasChanges);
    bool deleteAssetCollectionsNotIn(const std::vector<LoadedRidarCollection>& collections);
    void updatePrefsAndNotifyRidarCollectionsHaveChanged();
    std::optional<platform::photosui::RidarCollection> createRidarCollection(const std::string& remoteIdentifier, std::int64_t target);
    void updateCollection(std::shared_ptr<const platform::photos::AssetCollection> collection,
                          std::vector<std::shared_ptr<const platform::photos::Asset>> add,
                          std::vector<std::shared_ptr<const platform::photos::Asset>> remove, std::function<void(bool)> completion);
    void updateLoadedRidarCollectionsWithChanges(const platform::photos::FetchResultChangeDetails<platform::photos::Asset>& details,
                                                 std::function<void()> completion);
    bool deleteOldAssetsFromLoadedRidarCollections(const std::vector<std::shared_ptr<const platform::photos::Asset>>& removed);
    void insertNewAssetsIntoLoadedRidarCollections(const std::vector<std::shared_ptr<const platform::photos::Asset>>& inserted,
                                                   std::function<void(bool)> completion);
    std::shared_ptr<const platform::photos::AssetCollection> fetchAssetCollectionForIdentifier(const std::string& identifier);
    std::set<std::string> localIdentifiersInCollection(const std::shared_ptr<const platform::photos::AssetCollection>& collection);

    platform::Queue syncQueue_;
    platform::QueueChecker syncChecker_;
    std::uint32_t currentSyncRequest_ = 0;
    std::optional<LibraryFetch> fetchResult_;
    std::optional<std::vector<LoadedRidarCollection>> loadedRidarCollections_;
    std::shared_ptr<photosync::YPTOLibrary> masterLibrary_;
    std::shared_ptr<photosync::YPTOLibrary> localLibrary_;
    bool connected_ = false;
    bool attemptedResume_ = false;
    std::uint32_t remainingChanges_ = 0;
    TransactionRef syncTransaction_;
    std::unique_ptr<platform::OperationQueue> importAssetsQueue_;
    std::shared_ptr<YMSMessageCenter> messageCenter_;
    platform::Group delayedAssetCollectionUpdatesGroup_;
};

// Posts on the distributed notification centre, in this process and in every other that hears
// it.
void postDistributed(const std::string& name, std::optional<common::Dictionary> userInfo = std::nullopt);

}  // namespace tiklophotosd
