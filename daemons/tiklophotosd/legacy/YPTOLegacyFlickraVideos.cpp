// The legacy side's live-photo videos: a downloaded photo arrives without its video; each saved
// photo whose video is shown is queued ("pendingflickra"), its video asked for (id 6, a bounded
// number in flight) and linked to the photo when its file arrives (id 7).

#include <cmath>

#include "common/archive/ArchivedSet.h"
#include "common/archive/ArchivedUuid.h"
#include "common/archive/KeyedArchive.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/legacy/YPTOTikloSide.h"
#include "daemons/tiklophotosd/utilities/YPTOPairingListener.h"
#include "libs/messages/photos/PhotoSyncMessageIDs.h"
#include "platform/companion/MessageTimeout.h"
#include "platform/ipc/Transaction.h"

namespace tiklophotosd {

namespace photos = platform::photos;

namespace {

constexpr const char* kSaveFlickraTransaction = "com.tamsor.tiklophotosd.save-flickra-asset";
// The gap between two requests while slots are free; makeProgressOnFlickraRequests sends one
// request a call and uses this delay to call itself again.
constexpr auto kVideoRequestSpacing = std::chrono::milliseconds(100);

std::filesystem::path pendingFlickraFile() { return common::fs::hostPath(YPTOSyncCacheDirectory() + "/pendingflickra"); }

std::optional<common::Uuid> videoUUIDOf(const std::optional<common::Dictionary>& userInfo) {
    if (!userInfo) return std::nullopt;
    const common::Value* uuid = common::Value(*userInfo).find("uuid");
    return uuid ? uuid->asUuid() : std::nullopt;
}

}  // namespace

// Replaces the queue in memory with the saved one. It is cleared first, so a missing file or a
// failed read leaves it empty; only the failed read is logged.
void YPTOTikloSide::readPendingFlickraVideoRequestUUIDs() {
    pendingFlickra_.clear();
    // TRY_ASSIGN returns from the function around it, so the lambda gathers each parse failure
    // into one Result that is logged in one place.
    auto read = [&]() -> common::Result<std::vector<common::Uuid>> {
        std::vector<common::Uuid> uuids;
        auto bytes = common::fs::readFile(pendingFlickraFile());
        if (!bytes) return uuids;  // none kept
        TRY_ASSIGN(common::Value archive, common::plist::read(*bytes));
        TRY_ASSIGN(auto set, common::archive::unarchive<common::archive::ArchivedSet>(archive, {"NSMutableOrderedSet", "NSOrderedSet", "NSUUID"}));
        // A member that is not a UUID is passed over, and the rest of the list is still used.
        for (const auto& member : set->members())
            if (auto uuid = std::dynamic_pointer_cast<common::archive::ArchivedUuid>(member)) uuids.push_back(uuid->uuid());
        return uuids;
    }();
    if (!read) {
        kSyncLog.error("Failed to unarchive pending flickra video request UUIDs: %@", read.error());
        return;
    }
    // Going through addPendingFlickra drops duplicates: a saved list of A, B, A becomes A, B.
    for (const auto& uuid : *read) addPendingFlickra(uuid);
}

// Keeps the order of first arrival; a UUID already queued stays where it is. This changes memory
// only, so the caller has to call writePendingFlickraVideoRequestUUIDs for the entry to outlast
// the process.
void YPTOTikloSide::addPendingFlickra(const common::Uuid& uuid) {
    if (std::find(pendingFlickra_.begin(), pendingFlickra_.end(), uuid) == pendingFlickra_.end()) pendingFlickra_.push_back(uuid);
}

void YPTOTikloSide::writePendingFlickraVideoRequestUUIDs() {
    std::error_code ec;
    // An empty queue is kept as no file at all, which the reader takes as an empty list. The error
    // code is ignored, since the file may already be absent.
    if (pendingFlickra_.empty()) {
        std::filesystem::remove(pendingFlickraFile(), ec);
        return;
    }
    std::vector<common::archive::ObjectPtr> members;
    for (const auto& uuid : pendingFlickra_) members.push_back(std::make_shared<common::archive::ArchivedUuid>(uuid));
    // The set is written as ordered because requests go out in queue order, and that order has to
    // survive a restart.
    const common::archive::ArchivedSet set(common::archive::Mutability::Mutable, std::move(members), common::archive::ArchivedSet::Order::Ordered);
    auto written = [&]() -> common::Result<void> {
        TRY_ASSIGN(common::Value archive, common::archive::archive(set));
        TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(archive));
        return common::fs::writeFileAtomically(pendingFlickraFile(), bytes, 0600);
    }();
    if (!written) kSyncLog.error("Failed to archive pending flickra video request UUIDs: %@", written.error());
}

// Sends at most one request a call and must run on the legacy queue. With a limit of 2 and A, B, C
// queued, the first call sends A, the delayed one sends B and sets no further timer; C goes out
// once finishFlickraVideo has freed a slot and calls here again.
void YPTOTikloSide::makeProgressOnFlickraRequests() {
    legacyChecker_->assertCurrent();
    if (pendingFlickra_.empty()) {
        kSyncLog.log("No pending flickra requests.");
        return;
    }
    if (activeFlickra_.size() >= maxConcurrentDownloads_) {
        kSyncLog.log("Reached max concurrent downloads for flickra requests.");
        return;
    }
    // A UUID stays in pendingFlickra_ while its request is in flight and after it failed, so the
    // two sets are what keep it from being picked again. Finding none therefore doesn't mean that
    // the queue is empty.
    auto next = std::find_if(pendingFlickra_.begin(), pendingFlickra_.end(),
                             [&](const common::Uuid& uuid) { return !activeFlickra_.count(uuid) && !failedFlickra_.count(uuid); });
    if (next == pendingFlickra_.end()) {
        kSyncLog.log("No more pending flickra requests.");
        return;
    }
    const common::Uuid uuid = *next;
    if (syncTransaction_) syncTransaction_->setNeedsMoreTime();
    kSyncLog.log("Requesting flickra video for %@", uuid.string());
    auto message = std::make_shared<photosync::YPTOLegacyFlickraVideoRequest>();
    message->setUuid(common::Bytes(uuid.bytes().begin(), uuid.bytes().end()));
    auto request = YMSOutgoingRequest::requestWithMessageID(photosync::kLegacyFlickraVideoMessageID);
    request->setPbRequest(message);
    request->priority = kYMSPrioritySync;
    request->sendTimeout = request->responseTimeout = platform::companion::maxMessageTimeout();
    // This dictionary comes back with the response or the error, and is the handlers' only way to
    // tell which photo it concerns.
    request->persistentUserInfo = common::Dictionary{{"uuid", uuid}};
    legacyCenter_->sendRequest(request);
    // Marked before the delayed call is set up; otherwise that call would find the same UUID first
    // and ask for it twice, and the limit below would be checked against a count one too low.
    activeFlickra_.insert(uuid);
    if (activeFlickra_.size() < maxConcurrentDownloads_) {
        // The block never uses the transaction; capturing it keeps it open until the block has run
        // and is destroyed. The weak pointer keeps the delay from prolonging the life of this
        // object.
        auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
        queue().after(kVideoRequestSpacing, [weak = std::weak_ptr<YPTOTikloSide>(self()), transaction] {
            if (auto strong = weak.lock()) strong->makeProgressOnFlickraRequests();
        });
    }
}

// On success the UUID stays in activeFlickra_, so its slot is held until the file has been
// handled. A reply of another message type leaves message null and counts as a failure.
void YPTOTikloSide::handleVideoResponse(const std::shared_ptr<YMSIncomingResponse>& response) {
    legacyChecker_->assertCurrent();
    auto message = std::dynamic_pointer_cast<photosync::YPTOLegacyFlickraVideoResponse>(response->pbResponse);
    if (message && message->success()) return;  // the video comes as a file
    const auto uuid = videoUUIDOf(response->requestPersistentUserInfo);
    if (!uuid) return;
    activeFlickra_.erase(*uuid);
    failedFlickra_.insert(*uuid);
    kSyncLog.error("Failed to get video for asset: %@", uuid->string());
}

// Counterpart of handleVideoResponse for a request that ended in an error; the UUID comes from the
// user info carried by the error. Without one there is no slot to release, so the error is passed
// over.
void YPTOTikloSide::handleVideoResponseError(const common::Error& error) {
    legacyChecker_->assertCurrent();
    const auto uuid = videoUUIDOf(persistentUserInfoOf(error));
    if (!uuid) return;
    activeFlickra_.erase(*uuid);
    failedFlickra_.insert(*uuid);
    kSyncLog.error("Failed to get video for asset: %@, error: %@", uuid->string(), error);
}

// Ends one video's turn. Success takes the UUID off the queue and saves the shorter queue at once.
// Failure leaves it queued and in the saved file, but failedFlickra_ keeps it from being picked.
// The slot is freed first, so that the call at the end can fill it.
void YPTOTikloSide::finishFlickraVideo(const common::Uuid& uuid, bool success) {
    legacyChecker_->assertCurrent();
    activeFlickra_.erase(uuid);
    if (success) {
        pendingFlickra_.erase(std::remove(pendingFlickra_.begin(), pendingFlickra_.end(), uuid), pendingFlickra_.end());
        writePendingFlickraVideoRequestUUIDs();
    } else {
        failedFlickra_.insert(uuid);
    }
    makeProgressOnFlickraRequests();
}

// Checks the metadata, finds the photo and starts the library change, whose outcome arrives later
// in the completion block. Each way out unlinks the received file and, where the UUID is known,
// reports to finishFlickraVideo.
void YPTOTikloSide::handleVideoFile(const std::shared_ptr<YMSIncomingFile>& file) {
    legacyChecker_->assertCurrent();
    const common::Value metadata(file->metadata);
    const common::Bytes* data = metadata.dataAt("uuid");
    const common::Value* shown = metadata.find("sdt");
    // A missing or non-numeric time becomes -1, which the check below rejects along with real
    // negatives; 0 is accepted.
    const double displayTime = shown ? shown->asDouble().value_or(-1) : -1;
    std::optional<common::Uuid> parsed;
    // The UUID travels as raw bytes; with any other length it counts as missing, and the copy
    // below cannot overrun the array.
    if (data && data->size() == 16) {
        std::array<std::uint8_t, 16> bytes{};
        std::copy(data->begin(), data->end(), bytes.begin());
        parsed = common::Uuid(bytes);
    }
    // isfinite is needed beside the sign test, because NaN < 0 is false and NaN would otherwise
    // pass as a display time.
    if (!parsed || !std::isfinite(displayTime) || displayTime < 0 || !file->url()) {
        kSyncLog.error("Dropping a video file without a photo UUID or display time: %@", metadata.description());
        file->unlinkURL();
        // A photo the file names is done with: its video is not asked for again.
        if (parsed) finishFlickraVideo(*parsed, false);
        return;
    }
    const common::Uuid uuid = *parsed;
    const std::string identifier = photos::assetLocalIdentifierWithUUID(uuid.string());
    auto fetched = photos::PhotoLibrary::shared().fetchAssets({.includeHiddenAssets = true, .localIdentifiers = std::set<std::string>{identifier}});
    std::shared_ptr<const photos::Asset> asset = fetched && fetched->count() > 0 ? fetched->objectAt(0) : nullptr;
    if (!asset) {
        kSyncLog.error("Could not find photo asset %@", identifier);
        // Reported as success although nothing was linked: with no photo to attach the video to,
        // the UUID has to leave the queue and the saved file.
        finishFlickraVideo(uuid, true);
        file->unlinkURL();
        return;
    }
    kSyncLog.log("Will attempt to link flickra video to %@", identifier);
    auto transaction = std::make_shared<YPTOTransaction>(kSaveFlickraTransaction);
    const std::filesystem::path video = *file->url();
    // Everything is captured by value, as the block may run after this method has returned.
    auto block = [asset, video, displayTime](photos::ChangeRequests& changes) {
        auto& request = changes.changeAsset(*asset);
        if (asset->isFlickra()) {
            // The current full-size image stays; only the video complement is replaced.
            const photos::Resource* still = asset->resource(photos::ResourceType::Photo);
            // The image on show is the rendered one if there is one, else the original still, else
            // none is passed on.
            const std::optional<std::string> current = asset->renderedPhotoPath ? asset->renderedPhotoPath
                                                        : still                  ? std::optional(still->devicePath)
                                                                                 : std::nullopt;
            request.setAdjustmentData(photos::AdjustmentData{kLegacyAdjustmentFormat, kLegacyAdjustmentVersion, common::Bytes{'-'}},
                                      current ? std::optional(common::fs::hostPath(*current)) : std::nullopt, video);
        } else {
            request.addPairedVideo(video, displayTime);
        }
        // Moves the date on by one second from its old value instead of taking the current time:
        // 1000 becomes 1001. A photo without a date gets none.
        if (asset->modificationDate) request.setModificationDate(common::Date{asset->modificationDate->seconds + 1});
    };
    std::weak_ptr<YPTOTikloSide> weak = self();
    // Capturing file and transaction keeps both alive until the change is over. The file is
    // unlinked only here because the change block reads the video from its path.
    performPhotoLibraryChanges(block, [weak, file, uuid, identifier, transaction](bool success, std::optional<common::Error> error) mutable {
        if (success)
            kSyncLog.log("Successfully linked flickra video to %@", identifier);
        else
            kSyncLog.error("Error saving video for %@: %@", identifier, error ? error->description() : std::string("(null)"));
        // The completion may come on another queue, while finishFlickraVideo asserts the legacy
        // one, hence the hop. If the object is gone the result is dropped, but the file is still
        // unlinked.
        if (auto strong = weak.lock()) strong->onQueue([uuid, success](YPTOTikloSide& self) { self.finishFlickraVideo(uuid, success); });
        file->unlinkURL();
        transaction.reset();
    });
}

}  // namespace tiklophotosd
