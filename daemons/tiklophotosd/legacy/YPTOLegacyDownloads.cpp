// The legacy side's downloads: one asset request per photo with a bounded number in flight,
// each answer saved into the library under the phone's UUID, the sync finished when the last
// one is done.

#include <fstream>

#include "common/core/Time.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/legacy/YPTOTikloSide.h"
#include "libs/messages/photos/LegacyPhotoSyncViews.h"
#include "libs/messages/photos/PhotoSyncMessageIDs.h"
#include "platform/companion/MessageTimeout.h"
#include "platform/ipc/Transaction.h"

namespace tiklophotosd {

namespace photos = platform::photos;

namespace {

constexpr const char* kSavePhotoTransaction = "com.tamsor.tiklophotosd.save-photo-asset";
constexpr auto kRequestSpacing = std::chrono::milliseconds(100);
constexpr const char* kInvalidOrientation = "Invalid image orientation";

std::optional<common::Uuid> uuidWithData(const std::optional<common::Bytes>& data) {
    if (!data || data->size() != 16) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::copy(data->begin(), data->end(), bytes.begin());
    return common::Uuid(bytes);
}

common::Bytes uuidData(const common::Uuid& uuid) { return common::Bytes(uuid.bytes().begin(), uuid.bytes().end()); }

std::optional<common::Uuid> requestedUUID(const std::optional<common::Dictionary>& userInfo) {
    if (!userInfo) return std::nullopt;
    const common::Value info(*userInfo);
    const common::Value* uuid = info.find("uuid");
    if (!uuid) return std::nullopt;
    if (auto parsed = uuid->asUuid()) return parsed;
    return uuid->string() ? common::Uuid::parse(*uuid->string()) : std::nullopt;
}

// The photo's bytes as a file the library copies; removed when the change is done.
common::Result<std::filesystem::path> imageFile(const common::Uuid& uuid, const common::Bytes& image) {
    const auto directory = temporaryDirectory();
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    const auto path = directory / ("legacy-" + uuid.string() + ".jpg");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) return common::fail(common::Error::posix(EIO, "Could not write " + path.string()));
    return path;
}

}  // namespace

void YPTOTikloSide::makeProgress() {
    legacyChecker_->assertCurrent();
    if (!syncProgress_) {
        kSyncLog.log("No current progress. Bailing.");
        reportOnProgress();
        return;
    }
    if (syncProgress_->pendingDownloadCount() >= maxConcurrentDownloads_) {
        kSyncLog.log("Still waiting on %tu pending downloads. Bailing.", syncProgress_->pendingDownloadCount());
        reportOnProgress();
        return;
    }
    if (syncProgress_->remainingDownloadCount() == 0) {
        const double seconds = common::now().seconds - syncProgress_->syncStart();
        kSyncLog.log("Finished %tu downloads in %.0fs. Overall data rate:%.0fKB/s", syncProgress_->totalDownloadCount(), seconds,
                     seconds > 0 ? static_cast<double>(syncProgress_->bytesDownloaded()) / 1024 / seconds : 0.0);
        syncProgress_.reset();
        performAfterPhotoLibraryChanges([weak = std::weak_ptr<YPTOTikloSide>(self())] {
            auto strong = weak.lock();
            if (!strong) return;
            strong->writeSyncProgressFile();
            strong->finishSync();
        });
        return;
    }
    reportOnProgress();
    auto next = syncProgress_->nextAssetToDownload();
    if (!next) {
        kSyncLog.log("Could not acquire nextUUID (still waiting on %tu to finish)", syncProgress_->pendingDownloadCount());
        return;
    }
    if (syncTransaction_) syncTransaction_->setNeedsMoreTime();
    auto message = std::make_shared<photosync::YPTOLegacyAssetRequest>();
    message->setUuid(uuidData(*next));
    const std::size_t total = syncProgress_->totalDownloadCount();
    message->setProgress(static_cast<std::uint32_t>(total - syncProgress_->remainingDownloadCount() + 1));
    message->setProgressTotal(static_cast<std::uint32_t>(total));
    kSyncLog.log("Requesting asset: %@", next->string());
    auto request = YMSOutgoingRequest::requestWithMessageID(photosync::kLegacyAssetMessageID);
    request->setPbRequest(message);
    request->priority = kYMSPrioritySync;
    request->sendTimeout = request->responseTimeout = platform::companion::maxMessageTimeout();
    request->persistentUserInfo = common::Dictionary{{"uuid", *next}};
    legacyCenter_->sendRequest(request);
    if (syncProgress_->pendingDownloadCount() < maxConcurrentDownloads_) {
        auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
        queue().after(kRequestSpacing, [weak = std::weak_ptr<YPTOTikloSide>(self()), transaction] {
            if (auto strong = weak.lock()) strong->makeProgress();
        });
    } else {
        kSyncLog.log("Now at %tu concurrent downloads", maxConcurrentDownloads_);
    }
}

void YPTOTikloSide::handleAssetResponse(const std::shared_ptr<YMSIncomingResponse>& response) {
    legacyChecker_->assertCurrent();
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(response->data.size(), UINT32_MAX));
    const auto requested = requestedUUID(response->requestPersistentUserInfo);
    auto message = std::dynamic_pointer_cast<photosync::YPTOLegacyAssetResponse>(response->pbResponse);
    if (!requested || !message) {
        kSyncLog.error("Dropping an asset response without its photo: %@", response->description());
        // An answer that cannot be read still frees its download slot.
        if (requested && syncProgress_) {
            syncProgress_->didFailToDownloadAsset(*requested);
            writeSyncProgressFile();
            makeProgress();
        }
        return;
    }
    if (!syncProgress_) {
        kSyncLog.log("Downloaded unneeded asset %@", requested->string());
        return;
    }
    if (const auto& asset = message->asset()) {
        kSyncLog.log("Got response for asset %@", requested->string());
        const auto uuid = uuidWithData(asset->uuid());
        const double seconds = std::max(1e-3, common::now().seconds - response->requestSent.seconds);
        kSyncLog.log("Asset %@ had size %.0fKB, data rate is %.0fKB/s", uuid ? uuid->string() : std::string("(null)"), size / 1024.0,
                     size / 1024.0 / seconds);
        if (uuid && syncProgress_->didDownloadAsset(*uuid, size)) {
            auto transaction = std::make_shared<YPTOTransaction>(kSavePhotoTransaction);
            saveAsset(asset, *uuid, true, [transaction]() mutable { transaction.reset(); });
        } else {
            kSyncLog.log("Downloaded unneeded asset %@", uuid ? uuid->string() : std::string("(null)"));
            // A photo the phone answered under another UUID is not asked for again.
            if (!uuid) syncProgress_->didDownloadAsset(*requested, size);
        }
    } else {
        kSyncLog.log("Companion missing asset %@", requested->string());
        syncProgress_->didDownloadAsset(*requested, size);
    }
    writeSyncProgressFile();
    makeProgress();
}

void YPTOTikloSide::handleAssetResponseError(const common::Error& error) {
    legacyChecker_->assertCurrent();
    const auto uuid = requestedUUID(persistentUserInfoOf(error));
    kSyncLog.error("Asset %@: %@", uuid ? uuid->string() : std::string("(null)"), error);
    if (uuid && syncProgress_) syncProgress_->didFailToDownloadAsset(*uuid);
    writeSyncProgressFile();
    reportOnProgress();
}

void YPTOTikloSide::saveAsset(std::shared_ptr<const photosync::YPTOLegacyAsset> asset, common::Uuid uuid, bool handleInvalidOrientation,
                              std::function<void()> completion) {
    legacyChecker_->assertCurrent();
    // In the changes group from now on, so that the end of a sync waits for a queued save too.
    photoLibraryChangesGroup_.enter();
    std::weak_ptr<YPTOTikloSide> weak = self();
    pendingSaves_.push_back([weak, asset = std::move(asset), uuid, handleInvalidOrientation, completion = std::move(completion),
                             group = photoLibraryChangesGroup_]() mutable {
        auto strong = weak.lock();
        if (!strong) {
            group.leave();
            return;
        }
        strong->doSaveAsset(std::move(asset), uuid, handleInvalidOrientation, [weak, completion = std::move(completion), group]() mutable {
            if (auto again = weak.lock())
                again->onQueue([](YPTOTikloSide& self) {
                    --self.savesInFlight_;
                    self.startPendingSaves();
                });
            if (completion) completion();
            group.leave();
        });
    });
    startPendingSaves();
}

void YPTOTikloSide::startPendingSaves() {
    legacyChecker_->assertCurrent();
    while (savesInFlight_ < kMaxSavesInFlight && !pendingSaves_.empty()) {
        auto save = std::move(pendingSaves_.front());
        pendingSaves_.pop_front();
        ++savesInFlight_;
        save();
    }
}

void YPTOTikloSide::doSaveAsset(std::shared_ptr<const photosync::YPTOLegacyAsset> asset, common::Uuid uuid, bool handleInvalidOrientation,
                                std::function<void()> completion) {
    const auto creation = photosync::creationDateAsDate(*asset);
    const auto modification = photosync::modificationDateAsDate(*asset);
    std::shared_ptr<const photos::Asset> existing;
    if (uuidsCurrentlyOnDevice_.count(uuid)) {
        auto fetched = photos::PhotoLibrary::shared().fetchAssets(
            {.includeHiddenAssets = true, .localIdentifiers = std::set<std::string>{photos::assetLocalIdentifierWithUUID(uuid.string())}});
        if (fetched && fetched->count() > 0) existing = fetched->objectAt(0);
    }
    const common::Bytes image = asset->representation() && asset->representation()->image() ? *asset->representation()->image() : common::Bytes{};
    auto file = imageFile(uuid, image);
    if (!file) {
        kSyncLog.error("save failed: %@", file.error());
        if (completion) completion();
        return;
    }
    const bool showsVideo = asset->flickraVideoExists() && !asset->flickraVideoHidden();
    auto block = [asset, uuid, existing, creation, modification, showsVideo, path = *file](photos::ChangeRequests& changes) {
        std::optional<common::Date> setModification = modification ? modification : creation;
        auto dated = [&](auto& request) {
            if (creation) request.setCreationDate(creation);
            if (showsVideo && setModification) setModification = common::Date{setModification->seconds - 1};
            request.setModificationDate(setModification);
        };
        if (existing) {
            auto& request = changes.changeAsset(*existing);
            request.setAdjustmentData(photos::AdjustmentData{kLegacyAdjustmentFormat, kLegacyAdjustmentVersion, common::Bytes{'-'}}, path, std::nullopt);
            if (existing->isFlickra()) {
                const bool playable = photos::flickraVideoIsPlayable(existing->flickraVisibilityState, existing->hasAdjustments());
                if (asset->flickraVideoHidden() == playable) {
                    request.setFlickraVisibilityState(asset->flickraVideoHidden() ? photos::kFlickraVisibilityNotPlayable : photos::kFlickraVisibilityPlayable);
                    kSyncLog.log("Updating asset %@ flickra video hidden: %{public}s", uuid.string(), asset->flickraVideoHidden() ? "YES" : "NO");
                }
            }
            dated(request);
        } else {
            auto& request = changes.createAsset(uuid);
            request.addResource(photos::ResourceType::Photo, path);
            dated(request);
        }
        kSyncLog.log("Asset %@ creationDate: %@ modificationDate: %@", uuid.string(), creation ? common::Value(*creation).description() : "(null)",
                     setModification ? common::Value(*setModification).description() : "(null)");
    };
    std::weak_ptr<YPTOTikloSide> weak = self();
    performPhotoLibraryChanges(block, [weak, asset, uuid, existing, handleInvalidOrientation, completion, path = *file](
                                          bool success, std::optional<common::Error> error) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        auto strong = weak.lock();
        if (success && strong && asset->flickraVideoExists() && !asset->flickraVideoHidden())
            strong->onQueue([uuid](YPTOTikloSide& self) {
                self.addPendingFlickra(uuid);
                self.writePendingFlickraVideoRequestUUIDs();
                self.makeProgressOnFlickraRequests();
            });
        if (!success) {
            kSyncLog.error("save failed: %@", error ? error->description() : std::string("(null)"));
            if (strong && error && error->localizedDescription() == kInvalidOrientation && existing && handleInvalidOrientation)
                strong->handleInvalidImageOrientationError(asset, uuid, existing);
        }
        if (completion) completion();
    });
}

void YPTOTikloSide::handleInvalidImageOrientationError(std::shared_ptr<const photosync::YPTOLegacyAsset> asset, common::Uuid uuid,
                                                       std::shared_ptr<const photos::Asset> existing) {
    std::weak_ptr<YPTOTikloSide> weak = self();
    performPhotoLibraryChanges([existing](photos::ChangeRequests& changes) { changes.deleteAssets({existing}); },
                               [weak, asset, uuid, group = photoLibraryChangesGroup_](bool success, std::optional<common::Error> error) mutable {
                                   if (!success) {
                                       kSyncLog.error("Delete error: %@", error ? error->description() : std::string("(null)"));
                                       return;
                                   }
                                   // Saved again on the queue, where saves are queued; the group is held
                                   // across the hop so the sync cannot end before the save is queued.
                                   auto strong = weak.lock();
                                   if (!strong) return;
                                   group.enter();
                                   strong->onQueue([asset, uuid, group](YPTOTikloSide& self) mutable {
                                       self.saveAsset(asset, uuid, false, [] {});
                                       group.leave();
                                   });
                               });
}

void YPTOTikloSide::performPhotoLibraryChanges(photos::PhotoLibrary::ChangeBlock block, std::function<void(bool, std::optional<common::Error>)> completion) {
    photoLibraryChangesGroup_.enter();
    photos::PhotoLibrary::shared().performChanges(std::move(block), [group = photoLibraryChangesGroup_, completion = std::move(completion)](
                                                                        bool success, std::optional<common::Error> error) {
        if (completion) completion(success, std::move(error));
        group.leave();
    });
}

void YPTOTikloSide::performAfterPhotoLibraryChanges(std::function<void()> block) { photoLibraryChangesGroup_.notify(queue(), std::move(block)); }

}  // namespace tiklophotosd
