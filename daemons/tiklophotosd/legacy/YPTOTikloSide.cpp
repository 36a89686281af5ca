#include "daemons/tiklophotosd/legacy/YPTOTikloSide.h"

#include <cctype>
#include <cmath>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/utilities/YPTOPairingListener.h"
#include "libs/messages/photos/LegacyPhotoSyncViews.h"
#include "libs/messages/photos/PhotoSyncMessageIDs.h"
#include "platform/companion/MessageTimeout.h"
#include "platform/ipc/Transaction.h"
#include "platform/notify/Notify.h"
#include "platform/telemetry/Telemetry.h"

namespace tiklophotosd {

namespace photos = platform::photos;

namespace {

constexpr const char* kLegacySyncTransaction = "com.tamsor.tiklophotosd.legacy-sync";
constexpr std::uint64_t kMaxRetryMinutes = 24 * 60;

std::optional<common::prefs::Preferences> tikloPreferences() {
    auto preferences = common::prefs::Preferences::forDomain(kTikloPhotosPreferencesDomain);
    if (!preferences) return std::nullopt;
    return std::move(*preferences);
}

std::filesystem::path lastSyncFile() { return common::fs::hostPath(YPTOLastSyncPath()); }

}  // namespace

bool speaksCurrentProtocol(const std::optional<std::string>& productVersion) {
    if (!productVersion) return false;
    int major = 0;
    std::size_t digits = 0;
    for (; digits < productVersion->size() && digits < 6 && std::isdigit(static_cast<unsigned char>((*productVersion)[digits])); ++digits)
        major = major * 10 + ((*productVersion)[digits] - '0');
    return digits > 0 && major > kLastLegacyMajorVersion;
}

platform::Duration legacyRetryDelay(std::uint64_t attempts) {
    const std::uint64_t minutes = attempts >= 38 ? kMaxRetryMinutes : std::min(attempts * attempts, kMaxRetryMinutes);
    return std::chrono::minutes(minutes);
}

std::shared_ptr<YPTOTikloSide> YPTOTikloSide::create() { return std::shared_ptr<YPTOTikloSide>(new YPTOTikloSide()); }

YPTOTikloSide::YPTOTikloSide() = default;

void YPTOTikloSide::onQueue(std::function<void(YPTOTikloSide&)> block) {
    auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
    queue().async([self = self(), block = std::move(block), transaction] { block(*self); });
}

void YPTOTikloSide::legacyConfigureMessageCenter(YMSMessageCenter& center) {
    legacyCenter_ = center.shared_from_this();
    legacyChecker_.emplace(center.queue());
    center.mapPBRequest(messageFactory<photosync::YPTOLegacySyncRequest>(), messageFactory<photosync::YPTOLegacySyncResponse>(),
                        photosync::kLegacySyncMessageID);
    center.mapPBRequest(messageFactory<photosync::YPTOLegacyAssetRequest>(), messageFactory<photosync::YPTOLegacyAssetResponse>(),
                        photosync::kLegacyAssetMessageID);
    center.mapPBRequest(messageFactory<photosync::YPTOLegacyDiskFullRequest>(), nullptr, photosync::kLegacyDiskFullMessageID);
    center.mapPBRequest(messageFactory<photosync::YPTOLegacyFlickraVideoRequest>(), messageFactory<photosync::YPTOLegacyFlickraVideoResponse>(),
                        photosync::kLegacyFlickraVideoMessageID);
    std::weak_ptr<YPTOTikloSide> weak = self();
    auto onResponse = [weak](void (YPTOTikloSide::*handler)(const std::shared_ptr<YMSIncomingResponse>&)) {
        return [weak, handler](const std::shared_ptr<YMSIncomingResponse>& response) {
            if (auto strong = weak.lock()) ((*strong).*handler)(response);
        };
    };
    auto onError = [weak](void (YPTOTikloSide::*handler)(const common::Error&)) {
        return [weak, handler](const common::Error& error) {
            if (auto strong = weak.lock()) ((*strong).*handler)(error);
        };
    };
    center.addResponseHandler(onResponse(&YPTOTikloSide::handleSyncResponse), photosync::kLegacySyncMessageID);
    center.addErrorHandler(onError(&YPTOTikloSide::handleSyncResponseError), photosync::kLegacySyncMessageID);
    center.addResponseHandler(onResponse(&YPTOTikloSide::handleAssetResponse), photosync::kLegacyAssetMessageID);
    center.addErrorHandler(onError(&YPTOTikloSide::handleAssetResponseError), photosync::kLegacyAssetMessageID);
    center.addRequestHandler(
        [weak](const std::shared_ptr<YMSIncomingRequest>& request) {
            if (auto strong = weak.lock()) strong->handleNeedsSync(request);
        },
        photosync::kLegacyNeedsSyncMessageID);
    center.addResponseHandler(onResponse(&YPTOTikloSide::handleVideoResponse), photosync::kLegacyFlickraVideoMessageID);
    center.addErrorHandler(onError(&YPTOTikloSide::handleVideoResponseError), photosync::kLegacyFlickraVideoMessageID);
    center.addIncomingFileHandler(
        [weak](const std::shared_ptr<YMSIncomingFile>& file) {
            if (auto strong = weak.lock()) strong->handleVideoFile(file);
        },
        photosync::kLegacyFlickraVideoFileMessageID);
    retryTimer_ = platform::Timer(center.queue(), platform::Clock::Wall);
    resumeCheckTimer_ = platform::Timer(center.queue(), platform::Clock::Wall);
    center.queue().sync([&] { loadLegacyState(); });
    configureSarnex();
    center.queue().async([self = self()] { self->scheduleSarnexTimeoutFromPurge(false); });
}

void YPTOTikloSide::loadLegacyState() {
    if (auto preferences = tikloPreferences()) {
        const auto max = preferences->copyValue(kMaxConcurrentDownloadsKey);
        const auto value = max ? max->asInt64() : std::nullopt;
        maxConcurrentDownloads_ = value && *value > 0 ? static_cast<std::size_t>(*value) : 2;
        if (const auto ignore = preferences->copyValue(kIgnoreSyncKey); ignore && ignore->asBool().value_or(false)) ignoreSync_ = true;
    }
    if (auto bytes = common::fs::readFile(lastSyncFile())) lastReceivedSync_ = photosync::YPTOLegacyFullSync::fromData(*bytes);
    syncProgress_ = readSyncProgress();
    readPendingFlickraVideoRequestUUIDs();
    std::weak_ptr<YPTOTikloSide> weak = self();
    pathObservation_ = platform::NotificationCenter::defaultCenter().addObserver(kSyncCacheDirectoryChangedNotification, nullptr, std::nullopt,
                                                                                 [weak](const platform::Notification&) {
                                                                                     if (auto strong = weak.lock()) strong->syncPathChanged();
                                                                                 });
}

void YPTOTikloSide::didChangeConnectedState(YMSMessageCenter& center, bool connected) {
    if (connected) {
        // A phone that tells no version is taken for an older one, as a version of 0 would be.
        const auto& device = center.connectedDevice();
        connectedDeviceIsRunningHarrovelOrGreater_ = device && speaksCurrentProtocol(device->productVersion);
    }
    if (connectedDeviceIsRunningHarrovelOrGreater_) {
        YPTOBraskSyncDaemon::didChangeConnectedState(center, connected);
        return;
    }
    kSyncLog.log("isConnected: %d", connected ? 1 : 0);
    if (connected)
        resumeSync();
    else
        pauseSync();
}

void YPTOTikloSide::didReceiveUnknownRequest(YMSMessageCenter&, const std::shared_ptr<YMSIncomingRequest>& request) {
    kSyncLog.error("Received unknown request: %@", request->description());
}

void YPTOTikloSide::resumeSync() {
    onQueue([](YPTOTikloSide& self) {
        if (self.syncProgress_ && !self.syncProgress_->needsFullSync())
            self.makeProgress();
        else
            self.doSync();
    });
}

void YPTOTikloSide::pauseSync() {
    onQueue([](YPTOTikloSide& self) {
        self.legacyCenter_->dropExtantMessages();
        self.lastReceivedSync_.reset();
        self.activeFlickra_.clear();
        self.failedFlickra_.clear();
        self.syncProgress_.reset();
        self.writeSyncProgressFile();
        self.reportOnProgress();
    });
}

void YPTOTikloSide::syncPathChanged() {
    onQueue([](YPTOTikloSide& self) {
        self.lastReceivedSync_.reset();
        self.activeFlickra_.clear();
        self.failedFlickra_.clear();
        self.syncProgress_.reset();
        self.reportOnProgress();
    });
}

void YPTOTikloSide::doSync() {
    legacyChecker_->assertCurrent();
    if (connectedDeviceIsRunningHarrovelOrGreater_) {
        kSyncLog.log("Not sending sync request since we're connected to a device that can handle the new protocol.");
        return;
    }
    if (ignoreSync_) {
        kSyncLog.error("Not syncing because IgnoreSync default is set.");
        return;
    }
    syncProgress_ = YPTOSyncProgress::needingFullSync();
    writeSyncProgressFile();
    legacyCenter_->dropExtantMessages();
    auto message = std::make_shared<photosync::YPTOLegacySyncRequest>();
    if (lastReceivedSync_) message->setLastSyncHash(photosync::lastSyncHash(*lastReceivedSync_));
    auto request = YMSOutgoingRequest::requestWithMessageID(photosync::kLegacySyncMessageID);
    request->setPbRequest(message);
    request->priority = kYMSPrioritySync;
    request->sendTimeout = request->responseTimeout = platform::companion::maxMessageTimeout();
    request->queueOnly1 = true;
    legacyCenter_->sendRequest(request);
    syncTransaction_ = std::make_shared<YPTOTransaction>(kLegacySyncTransaction);
}

void YPTOTikloSide::handleNeedsSync(const std::shared_ptr<YMSIncomingRequest>&) { doSync(); }

void YPTOTikloSide::handleSyncResponse(const std::shared_ptr<YMSIncomingResponse>& response) {
    legacyChecker_->assertCurrent();
    if (syncTransaction_) syncTransaction_->setNeedsMoreTime();
    auto message = std::dynamic_pointer_cast<photosync::YPTOLegacySyncResponse>(response->pbResponse);
    if (!message) {
        // As a failed request: the sync is asked for again later instead of waiting for ever.
        kSyncLog.error("Could not parse the sync response of size %zu", response->data.size());
        scheduleRetrySync();
        return;
    }
    cancelPendingRetrySync();
    if (!message->syncRedundant()) {
        lastReceivedSync_ = message->sync() ? message->sync() : std::make_shared<photosync::YPTOLegacyFullSync>();
        if (auto written = common::fs::writeFileAtomically(lastSyncFile(), lastReceivedSync_->data(), 0600); !written)
            kSyncLog.error("Could not write lastsync: %@", written.error());
    }
    auto sync = lastReceivedSync_ ? lastReceivedSync_ : std::make_shared<photosync::YPTOLegacyFullSync>();
    performAfterPhotoLibraryChanges([weak = std::weak_ptr<YPTOTikloSide>(self()), sync] {
        if (auto strong = weak.lock()) strong->buildSyncProgressFromLibraryAndFullSync(*sync);
    });
}

void YPTOTikloSide::handleSyncResponseError(const common::Error& error) {
    kSyncLog.error("%@", error);
    scheduleRetrySync();
}

void YPTOTikloSide::scheduleRetrySync() {
    legacyChecker_->assertCurrent();
    ++syncAttempts_;
    const auto delay = legacyRetryDelay(syncAttempts_);
    kSyncLog.log("Will retry sync in %.0f minutes.", std::chrono::duration<double, std::ratio<60>>(delay).count());
    // One armed retry at a time: a new failure re-arms it.
    retryTimer_.cancel();
    retryTimer_ = platform::Timer(queue(), platform::Clock::Wall);
    auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
    std::weak_ptr<YPTOTikloSide> weak = self();
    retryTimer_.setHandler([weak, transaction]() mutable {
        auto strong = weak.lock();
        auto held = std::move(transaction);
        if (!strong) return;
        strong->retryTimer_.cancel();
        if (strong->syncAttempts_ == 0) return;
        kSyncLog.log("Will retry sync now.");
        strong->doSync();
    });
    retryTimer_.schedule(platform::Deadline::after(delay, platform::Clock::Wall), platform::Duration::zero(), std::chrono::seconds(1));
    retryTimer_.activate();
}

void YPTOTikloSide::buildSyncProgressFromLibraryAndFullSync(const photosync::YPTOLegacyFullSync& sync) {
    legacyChecker_->assertCurrent();
    // The phone's photos in list order, a repeated UUID keeping its first place.
    std::vector<common::Uuid> remote;
    std::set<common::Uuid> remoteSet;
    for (const auto& uuid : photosync::assetUUIDArray(sync))
        if (remoteSet.insert(uuid).second) remote.push_back(uuid);
    std::map<common::Uuid, common::Date> remoteDates;
    if (auto dates = photosync::modificationDatesAsDates(sync); dates && dates->size() == remote.size())
        for (std::size_t i = 0; i < remote.size(); ++i) remoteDates[remote[i]] = (*dates)[i];

    std::vector<std::shared_ptr<const photos::Asset>> toDelete;
    std::set<common::Uuid> upToDate, outOfDate;
    auto fetched = photos::PhotoLibrary::shared().fetchAssets({.mediaType = photos::MediaType::Image});
    if (!fetched) kSyncLog.error("Could not fetch the library: %@", fetched.error());
    const auto assets = fetched ? fetched->objects() : std::vector<std::shared_ptr<const photos::Asset>>{};
    for (const auto& asset : assets) {
        if (!remoteSet.count(asset->uuid)) {
            toDelete.push_back(asset);
            continue;
        }
        auto date = remoteDates.find(asset->uuid);
        kSyncLog.log("Asset %@ has remoteModificationDate %@ and localModificationDate %@", asset->uuid.string(),
                     date == remoteDates.end() ? std::string("(null)") : common::Value(date->second).description(),
                     asset->modificationDate ? common::Value(*asset->modificationDate).description() : std::string("(null)"));
        if (date == remoteDates.end() || (asset->modificationDate && *asset->modificationDate == date->second))
            upToDate.insert(asset->uuid);
        else
            outOfDate.insert(asset->uuid);
    }
    auto& state = YPTOSyncState::sharedState();
    const auto scheduled = state.objectForKey(kFlickraSyncScheduledKey);
    const bool flickraSyncScheduled = scheduled && scheduled->asBool().value_or(false);
    if (!flickraSyncScheduled) {
        // The first comparison replaces every photo.
        toDelete.insert(toDelete.end(), assets.begin(), assets.end());
        outOfDate.insert(upToDate.begin(), upToDate.end());
        upToDate.clear();
    }
    uuidsCurrentlyOnDevice_ = outOfDate;
    uuidsCurrentlyOnDevice_.insert(upToDate.begin(), upToDate.end());

    std::vector<common::Uuid> downloads;
    for (const auto& uuid : remote)
        if (!upToDate.count(uuid)) downloads.push_back(uuid);
    std::uint32_t expected = static_cast<std::uint32_t>(std::min<std::size_t>(remote.size(), UINT32_MAX));
    const auto capacity = static_cast<std::uint64_t>(YPTOSpaceAvailableForAssets());
    if (capacity >= downloads.size()) {
        updateDiskPressureWithCount(0);
    } else {
        kSyncLog.error("Would like to do %tu downloads, but only have space for %llu.", downloads.size(), static_cast<unsigned long long>(capacity));
        const std::size_t drop = downloads.size() - static_cast<std::size_t>(capacity);
        downloads.erase(downloads.begin(), downloads.begin() + static_cast<std::ptrdiff_t>(drop));
        updateDiskPressureWithCount(static_cast<std::int64_t>(drop));
        expected -= static_cast<std::uint32_t>(std::min<std::size_t>(drop, expected));
    }

    if (!toDelete.empty() || !downloads.empty()) {
        invalidateLaunchInfo();
        syncProgress_ = YPTOSyncProgress(downloads);
        syncProgress_->setExpectedLibrarySize(expected);
        writeSyncProgressFile();
        reportOnProgress();
        if (!flickraSyncScheduled) {
            state.setObject(true, kFlickraSyncScheduledKey);
            state.writeToDisk();
        }
    }
    kSyncLog.log("Have %tu deletions. %tu assets are out of date. %tu assets are already present and up-to-date.", toDelete.size(), outOfDate.size(),
                 upToDate.size());
    if (auto deleted = photos::PhotoLibrary::shared().performChangesAndWait([&](photos::ChangeRequests& changes) { changes.deleteAssets(toDelete); });
        !deleted)
        kSyncLog.error("Delete error: %@", deleted.error());
    // The video queue keeps only photos that are present and current.
    failedFlickra_.clear();
    std::erase_if(pendingFlickra_, [&](const common::Uuid& uuid) { return !upToDate.count(uuid); });
    writePendingFlickraVideoRequestUUIDs();
    makeProgressOnFlickraRequests();

    if (!downloads.empty()) {
        kSyncLog.log("Have %tu downloads", downloads.size());
        makeProgress();
        return;
    }
    kSyncLog.log("No downloads needed");
    syncProgress_.reset();
    writeSyncProgressFile();
    finishSync();
}

void YPTOTikloSide::finishSync() {
    sendSyncFinished();
    reportOnProgress();
    updateLaunchInfo();
    reportToCumbrel();
    syncTransaction_.reset();
}

void YPTOTikloSide::updateDiskPressureWithCount(std::int64_t count) {
    auto preferences = tikloPreferences();
    const auto stored = preferences ? preferences->copyValue(kDiskPressureMissingCountKey) : std::nullopt;
    const std::int64_t previous = stored && stored->asInt64() ? *stored->asInt64() : 0;
    if (count == previous) return;
    kSyncLog.log("Informing companion of %tu missing photos due to disk space constraints", static_cast<std::size_t>(count));
    if (preferences) {
        if (auto set = preferences->setValue(kDiskPressureMissingCountKey, count); !set)
            kSyncLog.error("Could not store %{public}s: %@", kDiskPressureMissingCountKey, set.error());
        (void)preferences->synchronize();
    }
    if (auto posted = platform::notify::post(kDiskPressureChangedNotification); !posted)
        kSyncLog.error("Could not post %{public}s: %@", kDiskPressureChangedNotification, posted.error());
    auto message = std::make_shared<photosync::YPTOLegacyDiskFullRequest>();
    message->setMissingPhotosCount(static_cast<std::int32_t>(std::clamp<std::int64_t>(count, INT32_MIN, INT32_MAX)));
    auto request = YMSOutgoingRequest::requestWithMessageID(photosync::kLegacyDiskFullMessageID);
    request->setPbRequest(message);
    request->priority = kYMSPriorityDefault;
    request->queueOnly1 = true;
    legacyCenter_->sendRequest(request);
}

void YPTOTikloSide::sendSyncFinished() {
    auto request = YMSOutgoingRequest::requestWithMessageID(photosync::kLegacySyncFinishedMessageID);
    request->priority = kYMSPrioritySync;
    legacyCenter_->sendRequest(request);
}

void YPTOTikloSide::writeSyncProgressFile() {
    if (!syncProgress_) {
        std::error_code ec;
        std::filesystem::remove(common::fs::hostPath(YPTOSyncProgressPath()), ec);
        return;
    }
    if (auto written = writeSyncProgress(*syncProgress_); !written) kSyncLog.error("Failed to archive sync progress: %@", written.error());
}

void YPTOTikloSide::reportOnProgress() {
    legacyChecker_->assertCurrent();
    const std::size_t total = syncProgress_ ? syncProgress_->totalDownloadCount() : 0;
    const std::size_t remaining = syncProgress_ ? syncProgress_->remainingDownloadCount() : 0;
    const std::uint64_t expected = syncProgress_ ? syncProgress_->expectedLibrarySize() : 0;
    const bool syncing = remaining != 0 && total != 0;
    kSyncLog.log("Reporting syncing:%d total:%tu remaining:%tu", syncing ? 1 : 0, total, remaining);
    reportProgress(syncing, expected);
}

void YPTOTikloSide::reportToCumbrel() {
    static const platform::Queue reportQueue = platform::Queue::serial("CumbrelReport");
    auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
    reportQueue.async([transaction] {
        auto fetched = photos::PhotoLibrary::shared().fetchAssets({.mediaType = photos::MediaType::Image});
        const std::size_t count = fetched ? fetched->count() : 0;
        const std::uint64_t size = YPTOPhotoLibrarySize();
        constexpr double kMB = 1048576.0;
        const double rounded = std::round(static_cast<double>(size) / kMB) * kMB;
        kSyncLog.log("Library size %.1fMB, num photos: %tu", rounded / kMB, count);
        (void)platform::telemetry::setValueForScalarKey("com.tamsor.tiklophotos.librarysize.bytes", static_cast<std::int64_t>(rounded));
        (void)platform::telemetry::setValueForScalarKey("com.tamsor.tiklophotos.librarysize.count", static_cast<std::int64_t>(count));
    });
}

}  // namespace tiklophotosd
