#include "daemons/tiklophotosd/sync/YPTOBraskSyncDaemon.h"

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/sync/YPTOPhotoImport.h"
#include "daemons/tiklophotosd/utilities/YPTOFirstUnlockProtection.h"
#include "daemons/tiklophotosd/utilities/YPTOPairingListener.h"
#include "libs/messages/photos/PhotoSyncMessageIDs.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/photosui/LaunchInfo.h"
#include "platform/shell/SnapshotService.h"

namespace tiklophotosd {

namespace photos = platform::photos;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxConcurrentImports = 4;

const char* const kSyncRequestTransaction = "com.tamsor.tiklophotosd.sync-request";
const char* const kIncomingAssetTransaction = "com.tamsor.tiklophotosd.incoming-asset-resource";
const char* const kImportAssetTransaction = "com.tamsor.tiklophotosd.import-asset";
const char* const kDeleteAssetsTransaction = "com.tamsor.tiklophotosd.delete-assets";
const char* const kConnectedStateTransaction = "com.tamsor.tiklophotosd.connected-device-state-changed";
const char* const kSyncTransaction = "com.tamsor.tiklophotosd.sync";

std::string describeChange(const photos::Change& change) {
    return "<change " + std::to_string(change.before() ? change.before()->generation : 0) + " -> " +
           std::to_string(change.after() ? change.after()->generation : 0) + (change.isIncremental() ? "" : ", read anew") + ">";
}

std::string describeFetch(const photos::FetchResult<photos::Asset>& fetch) {
    return "<fetch result of " + std::to_string(fetch.count()) + " assets>";
}

std::string describeObjects(const std::vector<std::shared_ptr<const photos::Asset>>& assets) {
    std::string text = "(";
    for (const auto& asset : assets) text += (text.size() > 1 ? ", " : "") + asset->localIdentifier;
    return text + ")";
}

// Blocks the calling queue on a library change: the queue is never the library's.
common::Result<void> changeAndWait(const photos::PhotoLibrary::ChangeBlock& block) { return photos::PhotoLibrary::shared().performChangesAndWait(block); }

}  // namespace

void postDistributed(const std::string& name, std::optional<common::Dictionary> userInfo) {
    platform::notecenter::Note note{name, std::nullopt, std::move(userInfo)};
    platform::notecenter::NoteCenter::distributed().post(note);
    if (auto posted = platform::notecenter::postToDevice("distributed", note); !posted)
        kSyncLog.error("Could not post %{public}s: %@", name, posted.error());
}

std::shared_ptr<const photos::Asset> LibraryFetch::assetForLocalIdentifier(const std::string& identifier) {
    if (!index_) {
        index_.emplace();
        index_->reserve(result_.count());
        for (std::size_t i = 0; i < result_.count(); ++i) (*index_)[result_[i].localIdentifier] = i;
    }
    auto it = index_->find(identifier);
    return it == index_->end() ? nullptr : result_.objectAt(it->second);
}

std::vector<std::shared_ptr<const photos::Asset>> LibraryFetch::assetsInSet(const std::set<std::string>& identifiers) {
    std::vector<std::shared_ptr<const photos::Asset>> found;
    for (const std::string& identifier : identifiers)
        if (auto asset = assetForLocalIdentifier(identifier)) found.push_back(std::move(asset));
    return found;
}

std::optional<photos::FetchResultChangeDetails<photos::Asset>> relevantChangeDetails(const photos::Change& change,
                                                                                    const photos::FetchResult<photos::Asset>& fetch) {
    auto details = change.changeDetails(fetch);
    if (!details) return std::nullopt;
    if (!details->hasIncrementalChanges || !details->insertedIndexes.empty() || !details->removedIndexes.empty() || details->hasMoves)
        return details;
    if (details->changedIndexes.empty()) {
        kSyncLog.log("No real changes in change: %@ for fetchResult: %@", describeChange(change), describeFetch(fetch));
        return std::nullopt;
    }
    for (const auto& changed : details->changedObjects)
        if (auto object = change.changeDetails(*changed); object && object->contentChanged) return details;
    kSyncLog.error("PHChange reported assetContentChanged=NO for all changed objects: %@", describeObjects(details->changedObjects));
    return details;
}

YPTOBraskSyncDaemon::YPTOBraskSyncDaemon() : syncQueue_(platform::Queue::serial(kSyncQueueLabel)), syncChecker_(syncQueue_) {}

YPTOBraskSyncDaemon::~YPTOBraskSyncDaemon() { photos::PhotoLibrary::shared().unregisterChangeObserver(this); }

common::Result<void> YPTOBraskSyncDaemon::start() {
    kSyncLog.log("Starting the photos sync daemon");
    YPTOFirstUnlockProtection::waitUntilFirstUnlock();
    photos::PhotoLibrary::shared().registerChangeObserver(weak_from_this());
    messageCenter_ = YMSMessageCenter::create(std::string(photosync::kPhotosChannel), kLaunchNotification);
    messageCenter_->setDelegate(weak_from_this());
    std::weak_ptr<YPTOBraskSyncDaemon> weak = weak_from_this();
    messageCenter_->mapPBRequest(messageFactory<photosync::YPTOSyncRequest>(), messageFactory<photosync::YPTOSyncResponse>(),
                                 photosync::kSyncMessageID);
    messageCenter_->addRequestHandler(
        [weak](const std::shared_ptr<YMSIncomingRequest>& request) {
            if (auto self = weak.lock()) self->handleSyncRequestMessage(request);
        },
        photosync::kSyncMessageID);
    messageCenter_->addIncomingFileHandler(
        [weak](const std::shared_ptr<YMSIncomingFile>& file) {
            if (auto self = weak.lock()) self->handleIncomingAssetResource(file);
        },
        photosync::kAssetFileMessageID);
    legacyConfigureMessageCenter(*messageCenter_);
    return messageCenter_->resume();
}

platform::OperationQueue& YPTOBraskSyncDaemon::importAssetsQueue() {
    if (!importAssetsQueue_) importAssetsQueue_ = std::make_unique<platform::OperationQueue>("com.tamsor.tiklophotosd.import-assets-queue", kMaxConcurrentImports);
    return *importAssetsQueue_;
}

fs::path YPTOBraskSyncDaemon::pendingRequestPath() const {
    static const fs::path path = common::fs::hostPath(userCachesTikloPhotosDirectory()) / kSyncRequestFileName;
    return path;
}

void YPTOBraskSyncDaemon::handleSyncRequestMessage(const std::shared_ptr<YMSIncomingRequest>& request) {
    auto transaction = std::make_shared<YPTOTransaction>(kSyncRequestTransaction, std::nullopt, request);
    syncQueue_.async([self = shared_from_this(), request, transaction] {
        auto syncRequest = std::dynamic_pointer_cast<photosync::YPTOSyncRequest>(request->pbRequest());
        if (!syncRequest) {
            kSyncLog.error("Could not parse the sync request of size %zu", request->data.size());
            return;
        }
        self->writePendingSyncRequest(*syncRequest);
        // The saved request is this one now: resuming it at the first connection would start
        // it over and drop the imports of its files already queued.
        self->attemptedResume_ = true;
        auto response = self->handleSyncRequest(syncRequest, request);
        request->response->setPbResponse(response);
        request->response->send();
    });
}

std::shared_ptr<photosync::YPTOSyncResponse> YPTOBraskSyncDaemon::handleSyncRequest(const std::shared_ptr<photosync::YPTOSyncRequest>& request,
                                                                                   std::shared_ptr<const void> context) {
    syncChecker_.assertCurrent();
    ++currentSyncRequest_;
    cancelPendingDeleteAndImportAssets();
    catchUpWithLibrary();
    masterLibrary_ = request->library() ? request->library() : std::make_shared<photosync::YPTOLibrary>();
    if (!fetchResult_) {
        fetchLibraryAssets();
        if (deleteDuplicateLibraryAssets()) fetchLibraryAssets();
    }
    if (!loadedRidarCollections_) fetchLoadedRidarCollections();
    synchronizeAssetCollections(*request);
    localLibrary_ = fetchResult_ ? photosync::libraryWithFetchResult(fetchResult_->result()) : std::make_shared<photosync::YPTOLibrary>();
    auto response = std::make_shared<photosync::YPTOSyncResponse>();
    response->setLibrary(localLibrary_);
    const auto changes = photosync::changesFromLibrary(masterLibrary_, localLibrary_);
    const std::size_t total = changes.updatedAssets().size() + changes.deletedAssets().size();
    remainingChanges_ = total > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(total);
    updateSyncingStatus();
    scheduleDeleteAssets(changes.deletedAssets(), std::move(context));
    return response;
}

void YPTOBraskSyncDaemon::scheduleDeleteAssets(const std::vector<std::shared_ptr<photosync::YPTOAsset>>& assets, std::shared_ptr<const void> context) {
    syncChecker_.assertCurrent();
    const std::uint32_t generation = currentSyncRequest_;
    std::vector<std::shared_ptr<const photos::Asset>> found;
    for (const auto& asset : assets) {
        auto identifier = photosync::localIdentifier(*asset);
        auto held = identifier && fetchResult_ ? fetchResult_->assetForLocalIdentifier(*identifier) : nullptr;
        if (!held) {
            kSyncLog.log("Could not find asset to delete %{public}s %@", identifier.value_or("(null)"), asset->dictionaryRepresentation());
            continue;
        }
        found.push_back(std::move(held));
    }
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(assets.size(), UINT32_MAX));
    auto transaction = std::make_shared<YPTOTransaction>(kDeleteAssetsTransaction, std::nullopt, std::move(context));
    std::weak_ptr<YPTOBraskSyncDaemon> weak = weak_from_this();
    importAssetsQueue().addOperation(
        [weak, found, generation, count] {
            kSyncLog.log("Deleting assets %zu", found.size());
            if (auto deleted = changeAndWait([&](photos::ChangeRequests& changes) { changes.deleteAssets(found); }); !deleted)
                kSyncLog.error("Failed to delete assets %zu: %@", found.size(), deleted.error());
            if (auto self = weak.lock()) self->syncQueue_.async([self, generation, count] { self->changeDone(generation, count); });
        },
        [transaction] {});
}

void YPTOBraskSyncDaemon::changeDone(std::uint32_t generation, std::uint32_t count) {
    syncChecker_.assertCurrent();
    if (generation != currentSyncRequest_) return;
    if (remainingChanges_ == 0) return;  // more arrived than the request counted: stays idle
    remainingChanges_ = count >= remainingChanges_ ? 0 : remainingChanges_ - count;
    if (remainingChanges_ == 0) updateSyncingStatus();
}

void YPTOBraskSyncDaemon::handleIncomingAssetResource(const std::shared_ptr<YMSIncomingFile>& file) {
    auto transaction = std::make_shared<YPTOTransaction>(kIncomingAssetTransaction, file->metadata, file);
    syncQueue_.async([self = shared_from_this(), file, transaction] {
        if (!file->url()) return;
        self->scheduleImportAssetResource(*file->url(), file->metadata, file);
    });
}

void YPTOBraskSyncDaemon::scheduleImportAssetResource(const fs::path& url, const common::Dictionary& metadata, std::shared_ptr<const void> context) {
    syncChecker_.assertCurrent();
    const std::uint32_t generation = currentSyncRequest_;
    const common::Value described(metadata);
    const std::string* uuidText = described.stringAt("uuid");
    const auto uuid = uuidText ? common::Uuid::parse(*uuidText) : std::nullopt;
    const common::Value* created = described.find("cd");
    if (!uuid || !created || !created->isDate()) {
        kSyncLog.error("Skipping the asset file %{public}s: its metadata names no UUID or creation date: %@", url.string(), described);
        changeDone(generation, 1);
        return;
    }
    const fs::path link = url.parent_path() / ("import-" + url.filename().string());
    if (auto linked = linkOrCopy(url, link); !linked) {
        kSyncLog.error("Could not link the asset file %{public}s: %@", url.string(), linked.error());
        changeDone(generation, 1);
        return;
    }
    auto existing = fetchResult_ ? fetchResult_->assetForLocalIdentifier(photos::assetLocalIdentifierWithUUID(uuid->string())) : nullptr;
    auto transaction = std::make_shared<YPTOTransaction>(kImportAssetTransaction, common::Dictionary{{"uuid", uuid->string()}}, std::move(context));
    std::weak_ptr<YPTOBraskSyncDaemon> weak = weak_from_this();
    importAssetsQueue().addOperation(
        [weak, link, metadata, existing, generation] {
            platform::Semaphore imported;
            yptoImportWithURL(link, metadata, existing, [&](std::optional<common::Error> error) {
                if (error) kSyncLog.error("Could not import asset %{public}s %@: %@", link.string(), common::Value(metadata), *error);
                if (auto self = weak.lock()) self->syncQueue_.async([self, generation] { self->changeDone(generation, 1); });
                imported.signal();
            });
            imported.wait();
        },
        [link, transaction] {
            std::error_code ec;
            fs::remove(link, ec);
        });
}

void YPTOBraskSyncDaemon::cancelPendingDeleteAndImportAssets() {
    syncChecker_.assertCurrent();
    importAssetsQueue().cancelAllOperations();
    importAssetsQueue().waitUntilAllOperationsAreFinished();
}

void YPTOBraskSyncDaemon::catchUpWithLibrary() {
    syncChecker_.assertCurrent();
    if (!fetchResult_) return;
    // Changes that ended while this queue waited for the import queue were told to the observer,
    // but their notices wait behind this work: an answer or deletion made from the fetch as it is
    // would miss the assets they imported. Take the library as it stands; the waiting notices are
    // then skipped as already seen, and the request's album synchronisation places the new
    // assets.
    auto current = photos::PhotoLibrary::shared().fetchAssets(libraryAssetsOptions());
    if (!current) {
        kSyncLog.error("Could not fetch the library's assets: %@", current.error());
        return;
    }
    const auto& before = fetchResult_->result();
    if (current->snapshot()->generation <= before.snapshot()->generation) return;
    const auto details = photos::Change(before.snapshot(), current->snapshot(), true).changeDetails(before);
    fetchResult_.emplace(std::move(*current));
    if (details && deleteOldAssetsFromLoadedRidarCollections(details->removedObjects)) updatePrefsAndNotifyRidarCollectionsHaveChanged();
}

photos::FetchOptions YPTOBraskSyncDaemon::libraryAssetsOptions() {
    return {.mediaType = photos::MediaType::Image, .sortDescriptors = {{photos::SortKey::CreationDate, true}}};
}

void YPTOBraskSyncDaemon::fetchLibraryAssets() {
    auto fetched = photos::PhotoLibrary::shared().fetchAssets(libraryAssetsOptions());
    if (!fetched) {
        kSyncLog.error("Could not fetch the library's assets: %@", fetched.error());
        return;
    }
    fetchResult_.emplace(std::move(*fetched));
}

bool YPTOBraskSyncDaemon::deleteDuplicateLibraryAssets() {
    if (!fetchResult_) return false;
    std::set<std::string> seen;
    std::vector<std::shared_ptr<const photos::Asset>> duplicates;
    const auto& result = fetchResult_->result();
    for (std::size_t i = result.count(); i-- > 0;)
        if (!seen.insert(result[i].localIdentifier).second) duplicates.push_back(result.objectAt(i));
    if (duplicates.empty()) return false;
    kSyncLog.log("Will delete duplicate assets: %zu", duplicates.size());
    auto deleted = changeAndWait([&](photos::ChangeRequests& changes) { changes.deleteAssets(duplicates); });
    if (!deleted) kSyncLog.error("Failed to delete duplicate assets with error: %@", deleted.error());
    return deleted.has_value();
}

void YPTOBraskSyncDaemon::updateSyncingStatus() {
    syncChecker_.assertCurrent();
    const bool syncing = connected_ && remainingChanges_ != 0;
    kSyncLog.log("Syncing: %d", syncing ? 1 : 0);
    const std::uint64_t expected = masterLibrary_ ? masterLibrary_->assetsCount() : 0;
    if (syncing) {
        reportProgress(true, expected);
        invalidateLaunchInfo();
        syncTransaction_ = std::make_shared<YPTOTransaction>(kSyncTransaction);
        return;
    }
    std::weak_ptr<YPTOBraskSyncDaemon> weak = weak_from_this();
    performBlockAfterDelayedAssetCollectionUpdatesIfNeeded([weak] {
        auto self = weak.lock();
        if (!self) return;
        // A connection may have made the sync active again while the albums drained: an idle
        // report now would come after its syncing one and drop the transaction it holds.
        if (self->connected_ && self->remainingChanges_ != 0) return;
        self->updateLaunchInfo();
        self->reportProgress(false, self->masterLibrary_ ? self->masterLibrary_->assetsCount() : 0);
        self->reportToCumbrel();
        if (self->remainingChanges_ == 0) self->removePendingSyncRequest();
        self->syncTransaction_.reset();
    });
}

void YPTOBraskSyncDaemon::reportProgress(bool syncing, std::uint64_t expectedLibrarySize) {
    platform::photosui::LaunchInfo::sharedInfo().updateSyncStatus(syncing, expectedLibrarySize);
    postDistributed(kSyncStatusChangedNotification,
                    common::Dictionary{{kSyncStatusIsSyncingKey, syncing}, {kSyncStatusExpectedLibrarySizeKey, common::Value::uint64(expectedLibrarySize)}});
}

void YPTOBraskSyncDaemon::performBlockAfterDelayedAssetCollectionUpdatesIfNeeded(std::function<void()> block) {
    const std::uint32_t generation = currentSyncRequest_;
    std::weak_ptr<YPTOBraskSyncDaemon> weak = weak_from_this();
    // An empty change completes after every earlier change was told to the observers, so the
    // album updates its imports caused have entered the group by then.
    photos::PhotoLibrary::shared().performChanges(nullptr, [weak, generation, block = std::move(block)](bool, std::optional<common::Error>) {
        auto self = weak.lock();
        if (!self) return;
        self->delayedAssetCollectionUpdatesGroup_.notify(self->syncQueue_, [weak, generation, block] {
            auto self = weak.lock();
            if (self && generation == self->currentSyncRequest_ && block) block();
        });
    });
}

void YPTOBraskSyncDaemon::invalidateLaunchInfo() {
    platform::photosui::LaunchInfo::sharedInfo().invalidateNumberOfPhotos();
    platform::photosui::BaseLODBuilder::sharedBuilder().invalidateBaseLOD();
    invalidatePhotosAppSnapshot();
}

void YPTOBraskSyncDaemon::updateLaunchInfo() {
    platform::photosui::LaunchInfo::sharedInfo().updateNumberOfPhotos();
    platform::photosui::BaseLODBuilder::sharedBuilder().buildBaseLOD();
    requestPhotosAppSnapshotUpdate();
}

void YPTOBraskSyncDaemon::invalidatePhotosAppSnapshot() { platform::shell::SnapshotService::shared().invalidateSnapshotForBundleId(kPhotosAppBundleID); }

void YPTOBraskSyncDaemon::requestPhotosAppSnapshotUpdate() {
    using platform::shell::SnapshotRequest;
    using platform::shell::SnapshotScheduleItem;
    platform::shell::SnapshotService::shared().setSnapshotRequest(
        SnapshotRequest::snapshotRequestWithSnapshotSchedule({SnapshotScheduleItem::scheduleItemWithDate(common::now())}, 0), kPhotosAppBundleID);
}

void YPTOBraskSyncDaemon::photoLibraryDidChange(const photos::Change& change) {
    delayedAssetCollectionUpdatesGroup_.enter();
    auto held = std::make_shared<photos::Change>(change);
    syncQueue_.async([self = shared_from_this(), held] {
        // A change the fetch already holds (taken after the change) has nothing new.
        const bool seen = self->fetchResult_ && held->after()->generation <= self->fetchResult_->result().snapshot()->generation;
        auto details = self->fetchResult_ && !seen ? relevantChangeDetails(*held, self->fetchResult_->result()) : std::nullopt;
        if (!details) {
            self->delayedAssetCollectionUpdatesGroup_.leave();
            return;
        }
        self->fetchResult_.emplace(details->fetchResultAfterChanges);
        self->updateLoadedRidarCollectionsWithChanges(*details, [self] { self->delayedAssetCollectionUpdatesGroup_.leave(); });
    });
}

void YPTOBraskSyncDaemon::didChangeConnectedState(YMSMessageCenter&, bool connected) { applyConnectedState(connected); }

void YPTOBraskSyncDaemon::applyConnectedState(bool connected) {
    kSyncLog.log("isConnected: %d", connected ? 1 : 0);
    auto transaction = std::make_shared<YPTOTransaction>(kConnectedStateTransaction);
    syncQueue_.async([self = shared_from_this(), connected, transaction] {
        self->connected_ = connected;
        if (connected && !self->attemptedResume_) {
            self->resumePendingSyncRequest();
            self->attemptedResume_ = true;
        }
        self->updateSyncingStatus();
    });
}

void YPTOBraskSyncDaemon::writePendingSyncRequest(const photosync::YPTOSyncRequest& request) {
    const fs::path path = pendingRequestPath();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (auto written = common::fs::writeFileAtomically(path, request.data(), 0600); !written)
        kSyncLog.error("Could not write SyncRequest data: %@", written.error());
}

std::shared_ptr<photosync::YPTOSyncRequest> YPTOBraskSyncDaemon::readSyncRequest() {
    const fs::path path = pendingRequestPath();
    std::error_code ec;
    if (!fs::exists(path, ec)) return nullptr;
    auto data = common::fs::readFile(path);
    if (!data) {
        kSyncLog.error("Could not read SyncRequest data: %@", data.error());
        return nullptr;
    }
    return photosync::YPTOSyncRequest::fromData(*data);
}

void YPTOBraskSyncDaemon::removePendingSyncRequest() {
    std::error_code ec;
    if (!fs::remove(pendingRequestPath(), ec) && ec && ec != std::errc::no_such_file_or_directory)
        kSyncLog.error("Could not remove SyncRequest data: %{public}s", ec.message());
}

void YPTOBraskSyncDaemon::resumePendingSyncRequest() {
    auto request = readSyncRequest();
    if (!request) return;
    // Its answer went to the phone before; the phone gets none now.
    kSyncLog.log("Resuming the saved sync request");
    handleSyncRequest(request, nullptr);
}

}  // namespace tiklophotosd
