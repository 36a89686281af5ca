#pragma once
// The object the process runs. A phone whose operating system's major version is above 10
// speaks the current protocol of YPTOBraskSyncDaemon; one that tells no version is an older one. With an older phone the
// wrist drives the sync itself: it asks for the phone's list of synced photos (id 1), deletes
// what the phone no longer lists, downloads each missing or changed photo (id 2, a bounded
// number in flight) into the library under the phone's UUID, and tells the phone when it is
// done (id 4) and how many photos it left out for want of space (id 5). Its progress is kept in
// the sync cache folder so that a sync goes on after a restart. All legacy state lives on the
// message centre's queue.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemons/tiklophotosd/legacy/YPTOSyncState.h"
#include "daemons/tiklophotosd/sync/YPTOBraskSyncDaemon.h"
#include "libs/messages/photos/LegacyPhotoSync.msg.h"
#include "platform/dispatch/Timer.h"
#include "platform/purgeable/PurgeableCallbacks.h"

namespace tiklophotosd {

inline constexpr int kLastLegacyMajorVersion = 10;
inline constexpr const char* kMaxConcurrentDownloadsKey = "MaxConcurrentDownloads";
inline constexpr const char* kIgnoreSyncKey = "IgnoreSync";
inline constexpr const char* kDiskPressureMissingCountKey = "DiskPressureMissingCount";
inline constexpr const char* kDiskPressureChangedNotification = "com.tamsor.tiklophotos.DiskPressureChanged";
inline constexpr const char* kLegacyAdjustmentFormat = "com.tamsor.tiklophotos";
inline constexpr const char* kLegacyAdjustmentVersion = "1.0";
inline constexpr const char* kSarnexServiceName = "com.tamsor.tiklophotos.sarnex";
inline constexpr const char* kLastSarnexPurgeTimeKey = "LastSarnexPurgeTime";
inline constexpr const char* kMaxAvailableSpaceDuringPurgeKey = "MaxAvailableSpaceDuringPurge";

// Whether a phone of this dotted version ("12.1") speaks the current protocol: a major number
// above 10; a missing or unreadable version does not.
bool speaksCurrentProtocol(const std::optional<std::string>& productVersion);
// The n-th failed sync request waits n * n minutes, at most a day.
platform::Duration legacyRetryDelay(std::uint64_t attempts);
// Whether a sync resumes `elapsed` seconds after the last purge with `space` cacheable bytes,
// `maxDuring` the most seen at a purge; none when it is too early to judge.
std::optional<bool> shouldResumeSyncAfterPurge(double elapsed, std::uint64_t space, std::uint64_t maxDuring);

class YPTOTikloSide : public YPTOBraskSyncDaemon {
public:
    static std::shared_ptr<YPTOTikloSide> create();
    void didChangeConnectedState(YMSMessageCenter& center, bool connected) override;
    void didReceiveUnknownRequest(YMSMessageCenter& center, const std::shared_ptr<YMSIncomingRequest>& request) override;

private:
    YPTOTikloSide();
    std::shared_ptr<YPTOTikloSide> self() { return std::static_pointer_cast<YPTOTikloSide>(shared_from_this()); }
    const platform::Queue& queue() const { return legacyCenter_->queue(); }
    // Runs `block` on the queue under a process transaction.
    void onQueue(std::function<void(YPTOTikloSide&)> block);

    void legacyConfigureMessageCenter(YMSMessageCenter& center) override;
    void reportToCumbrel() override;
    void loadLegacyState();
    void resumeSync();
    void pauseSync();
    void syncPathChanged();

    // The sync exchange.
    void doSync();
    void handleNeedsSync(const std::shared_ptr<YMSIncomingRequest>& request);
    void handleSyncResponse(const std::shared_ptr<YMSIncomingResponse>& response);
    void handleSyncResponseError(const common::Error& error);
    void scheduleRetrySync();
    void cancelPendingRetrySync() { syncAttempts_ = 0; }
    void buildSyncProgressFromLibraryAndFullSync(const photosync::YPTOLegacyFullSync& sync);
    void updateDiskPressureWithCount(std::int64_t count);
    void sendSyncFinished();
    void finishSync();

    // Downloads and saving.
    void makeProgress();
    void handleAssetResponse(const std::shared_ptr<YMSIncomingResponse>& response);
    void handleAssetResponseError(const common::Error& error);
    // Queues the save; at most kMaxSavesInFlight run at once, the rest wait here, off nothing.
    void saveAsset(std::shared_ptr<const photosync::YPTOLegacyAsset> asset, common::Uuid uuid, bool handleInvalidOrientation,
                   std::function<void()> completion);
    void startPendingSaves();
    void doSaveAsset(std::shared_ptr<const photosync::YPTOLegacyAsset> asset, common::Uuid uuid, bool handleInvalidOrientation,
                     std::function<void()> completion);
    void handleInvalidImageOrientationError(std::shared_ptr<const photosync::YPTOLegacyAsset> asset, common::Uuid uuid,
                                            std::shared_ptr<const platform::photos::Asset> existing);
    void performPhotoLibraryChanges(platform::photos::PhotoLibrary::ChangeBlock block, std::function<void(bool, std::optional<common::Error>)> completion);
    void performAfterPhotoLibraryChanges(std::function<void()> block);
    void writeSyncProgressFile();
    void reportOnProgress();

    // Live-photo videos.
    void readPendingFlickraVideoRequestUUIDs();
    void addPendingFlickra(const common::Uuid& uuid);
    void writePendingFlickraVideoRequestUUIDs();
    void makeProgressOnFlickraRequests();
    void handleVideoResponse(const std::shared_ptr<YMSIncomingResponse>& response);
    void handleVideoResponseError(const common::Error& error);
    void handleVideoFile(const std::shared_ptr<YMSIncomingFile>& file);
    void finishFlickraVideo(const common::Uuid& uuid, bool success);

    // Purgeable space and disk pressure.
    void configureSarnex();
    void calculateMaxSlimDownAmount(std::function<void(std::uint64_t)> completion);
    void slimDownByAmount(std::uint64_t bytes, std::function<void(std::uint64_t)> completion);
    void scheduleSarnexTimeoutFromPurge(bool fromPurge);
    void armResumeCheck(double seconds);
    void attemptToResumeSyncAfterDiskPressure();
    void freeSpaceSignificantlyImproved();

    std::shared_ptr<YMSMessageCenter> legacyCenter_;
    std::optional<platform::QueueChecker> legacyChecker_;
    std::shared_ptr<photosync::YPTOLegacyFullSync> lastReceivedSync_;
    std::optional<YPTOSyncProgress> syncProgress_;
    std::size_t maxConcurrentDownloads_ = 2;
    bool ignoreSync_ = false;
    static constexpr std::size_t kMaxSavesInFlight = 4;
    std::deque<std::function<void()>> pendingSaves_;
    std::size_t savesInFlight_ = 0;
    std::set<common::Uuid> uuidsCurrentlyOnDevice_;
    TransactionRef syncTransaction_;
    std::uint64_t syncAttempts_ = 0;
    platform::Timer retryTimer_;
    platform::Group photoLibraryChangesGroup_;
    bool connectedDeviceIsRunningHarrovelOrGreater_ = false;
    platform::NotificationCenter::Observation pathObservation_;
    std::vector<common::Uuid> pendingFlickra_;  // in save order, each once
    std::set<common::Uuid> activeFlickra_;
    std::set<common::Uuid> failedFlickra_;
    platform::purgeable::Registration sarnexRegistration_;
    platform::Timer resumeCheckTimer_;
};

}  // namespace tiklophotosd
