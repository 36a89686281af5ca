#pragma once
// State the legacy side keeps between launches in the sync cache folder of the active pairing:
// a small key-value store ("state", a binary property list), and the progress of a sync's
// downloads ("syncprogress", a keyed archive), with the storage figures its space decisions use.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/archive/Archivable.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/NotificationCenter.h"

namespace tiklophotosd {

inline constexpr const char* kFlickraSyncScheduledKey = "FlickraSyncScheduled";
inline constexpr const char* kTikloPhotosPreferencesDomain = "com.tamsor.tiklophotos";
inline constexpr std::int64_t kBytesPerAsset = 220000;

// Thread-safe; changes stay in memory until writeToDisk(). Reloaded (unsaved changes lost)
// when the sync cache folder changes.
class YPTOSyncState {
public:
    static YPTOSyncState& sharedState();
    std::optional<common::Value> objectForKey(const std::string& key);
    void setObject(common::Value value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // A missing or unreadable file empties the state.
    void readFromDisk();
    // An empty state is written too; a state that cannot be written is logged.
    void writeToDisk();
    std::string description();

private:
    YPTOSyncState();
    std::string path() const;
    platform::Queue lock_;  // guards dict_
    common::Dictionary dict_;
    platform::NotificationCenter::Observation observation_;
};

// The downloads of one sync: every item in download order, those not yet done, those handed
// out. Used from one queue.
class YPTOSyncProgress : public common::archive::Archivable {
public:
    YPTOSyncProgress() = default;
    explicit YPTOSyncProgress(std::vector<common::Uuid> downloads);
    static YPTOSyncProgress needingFullSync();

    std::size_t totalDownloadCount() const { return originalDownloads_.size(); }
    std::size_t remainingDownloadCount() const { return remainingDownloads_.size(); }
    std::size_t pendingDownloadCount() const { return pendingDownloads_.size(); }
    // The first remaining item not handed out, now handed out; none when there is none.
    std::optional<common::Uuid> nextAssetToDownload();
    // False (and nothing changes) for an item not remaining.
    bool didDownloadAsset(const common::Uuid& item, std::uint32_t size);
    // Hands the item out again later.
    void didFailToDownloadAsset(const common::Uuid& item) { pendingDownloads_.erase(item); }

    double syncStart() const { return syncStart_; }
    std::uint32_t expectedLibrarySize() const { return expectedLibrarySize_; }
    void setExpectedLibrarySize(std::uint32_t size) { expectedLibrarySize_ = size; }
    std::uint64_t bytesDownloaded() const { return bytesDownloaded_; }
    bool needsFullSync() const { return needsFullSync_; }
    const std::vector<common::Uuid>& originalDownloads() const { return originalDownloads_; }
    const std::vector<common::Uuid>& remainingDownloads() const { return remainingDownloads_; }

    std::string_view archiveClassName() const override { return "YPTOSyncProgress"; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

private:
    std::vector<common::Uuid> originalDownloads_;
    std::set<common::Uuid> pendingDownloads_;
    std::vector<common::Uuid> remainingDownloads_;
    bool needsFullSync_ = false;
    std::uint32_t expectedLibrarySize_ = 0;
    double syncStart_ = 0;
    std::uint64_t bytesDownloaded_ = 0;
};

void registerSyncProgressClass();
// The progress file (a device path) and the progress kept there (none when missing or unreadable).
std::string YPTOSyncProgressPath();
common::Result<void> writeSyncProgress(const YPTOSyncProgress& progress);
std::optional<YPTOSyncProgress> readSyncProgress();

// The photo library's size in bytes (0 when none is reported); the purgeable space; how many
// assets fit ("FakeSpaceAvailable" of "com.tamsor.tiklophotos" when set).
std::uint64_t YPTOPhotoLibrarySize();
std::uint64_t YPTOCacheableSpace();
std::int64_t YPTOSpaceAvailableForAssets();

}  // namespace tiklophotosd
