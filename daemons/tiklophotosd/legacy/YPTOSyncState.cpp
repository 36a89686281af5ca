/*
 * Implements a small dictionary store and a record of download progress, both kept as files, and
 * the figures for library size and free space. The store's setters change only the dictionary in
 * memory, under a serial queue; reading replaces it whole and writing saves a snapshot of it.
 * Progress moves an item from remaining to handed out, then either drops it when downloaded or
 * frees it again after a failure. Only the lists and figures are archived, not which items were
 * handed out. The read and write helpers register the archive class before they use it.
 */
#include "daemons/tiklophotosd/legacy/YPTOSyncState.h"

#include <algorithm>
#include <atomic>

#include "common/archive/ArchivedSet.h"
#include "common/archive/ArchivedUuid.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/KeyedArchive.h"
#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/utilities/YPTOPairingListener.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/purgeable/Purgeable.h"

namespace tiklophotosd {

namespace {


std::vector<common::archive::ObjectPtr> uuidObjects(const std::vector<common::Uuid>& uuids) {
    std::vector<common::archive::ObjectPtr> objects;
    for (const auto& uuid : uuids) objects.push_back(std::make_shared<common::archive::ArchivedUuid>(uuid));
    return objects;
}

// A missing set gives an empty list, but one member that is not a UUID fails the whole decode, so
// a damaged list is never taken for a shorter one.
common::Result<std::vector<common::Uuid>> uuidsOf(common::archive::Decoder& decoder, std::string_view key) {
    TRY_ASSIGN(auto set, decoder.decodeObjectOf<common::archive::ArchivedSet>(key, {"NSOrderedSet", "NSMutableOrderedSet", "NSUUID"}));
    std::vector<common::Uuid> uuids;
    if (!set) return uuids;
    for (const auto& member : set->members()) {
        auto uuid = std::dynamic_pointer_cast<common::archive::ArchivedUuid>(member);
        if (!uuid) return common::fail(decoder.corrupt("a download that is no UUID"));
        uuids.push_back(uuid->uuid());
    }
    return uuids;
}

}  // namespace

YPTOSyncState& YPTOSyncState::sharedState() {
    // Never destroyed, so the raw this held by the observer stays valid for the life of the
    // process.
    static YPTOSyncState* state = new YPTOSyncState();  // lives as long as the process
    return *state;
}

// The observer is added before the first read, so a folder change that falls between the two still
// leads to a reload.
YPTOSyncState::YPTOSyncState() : lock_(platform::Queue::serial("com.tamsor.tiklophotosd.sync-state")) {
    observation_ = platform::NotificationCenter::defaultCenter().addObserver(kSyncCacheDirectoryChangedNotification, nullptr, std::nullopt,
                                                                            [this](const platform::Notification&) { readFromDisk(); });
    readFromDisk();
}

// Built anew for each call, because the folder can change while the process runs; a stored path
// would go on pointing at the former one.
std::string YPTOSyncState::path() const { return YPTOSyncCacheDirectory() + "/state"; }

// The file is read and parsed outside the lock, and only the swap of the dictionary is guarded. A
// file that doesn't hold a dictionary is logged; a missing one is not.
void YPTOSyncState::readFromDisk() {
    std::optional<common::Dictionary> read;
    const auto host = common::fs::hostPath(path());
    std::error_code ec;
    if (std::filesystem::exists(host, ec)) {
        auto parsed = common::plist::readFile(host);
        if (parsed && parsed->isDictionary()) read = *parsed->dictionary();
        else kSyncLog.error("Error reading %{public}s", path());
    }
    lock_.sync([&] { dict_ = read.value_or(common::Dictionary{}); });
}

void YPTOSyncState::writeToDisk() {
    // Serializing under the lock gives one consistent snapshot, while the slower file write holds
    // up no other caller.
    auto data = lock_.syncValue([&] { return common::plist::writeBinary(common::Value(dict_)); });
    if (!data) {
        kSyncLog.error("Error serializing: %@", data.error());
        std::error_code ec;
        // The old file goes too, so a later read finds an empty state and not one that is out of
        // date.
        std::filesystem::remove(common::fs::hostPath(path()), ec);
        return;
    }
    if (auto written = common::fs::writeFileAtomically(common::fs::hostPath(path()), *data, 0600); !written)
        kSyncLog.error("Error writing to %{public}s: %@", path(), written.error());
}

std::optional<common::Value> YPTOSyncState::objectForKey(const std::string& key) {
    // Hands out a copy made under the lock, so the caller's value doesn't change with later calls
    // of setObject.
    return lock_.syncValue([&]() -> std::optional<common::Value> {
        auto it = dict_.find(key);
        if (it == dict_.end()) return std::nullopt;
        return it->second;
    });
}

void YPTOSyncState::setObject(common::Value value, const std::string& key) {
    lock_.sync([&] { dict_[key] = std::move(value); });
}

void YPTOSyncState::removeObjectForKey(const std::string& key) {
    lock_.sync([&] { dict_.erase(key); });
}

std::string YPTOSyncState::description() {
    return lock_.syncValue([&] { return common::Value(dict_).description(); });
}

// originalDownloads_ is declared before remainingDownloads_ and so is filled first; the second
// list is copied from the member because the parameter has been moved from. Changing the order of
// the declarations would break this.
YPTOSyncProgress::YPTOSyncProgress(std::vector<common::Uuid> downloads)
    : originalDownloads_(std::move(downloads)), remainingDownloads_(originalDownloads_), syncStart_(common::now().seconds) {}

// Has no downloads and a start time of 0; only the flag tells it from a default progress.
YPTOSyncProgress YPTOSyncProgress::needingFullSync() {
    YPTOSyncProgress progress;
    progress.needsFullSync_ = true;
    return progress;
}

// The insert both tests and marks: it succeeds only for an item not yet handed out. With 1, 2, 3
// remaining and 1 handed out, 1 is refused and 2 is returned. No result may also mean that the
// remaining items are all still handed out, not that the sync is done.
std::optional<common::Uuid> YPTOSyncProgress::nextAssetToDownload() {
    for (const auto& item : remainingDownloads_)
        if (pendingDownloads_.insert(item).second) return item;
    return std::nullopt;
}

// Only being in the remaining list counts; the item need not have been handed out. The pending
// entry is erased first because item may refer to an element of remainingDownloads_, which the
// last erase invalidates.
bool YPTOSyncProgress::didDownloadAsset(const common::Uuid& item, std::uint32_t size) {
    auto it = std::find(remainingDownloads_.begin(), remainingDownloads_.end(), item);
    if (it == remainingDownloads_.end()) return false;
    bytesDownloaded_ += size;
    pendingDownloads_.erase(item);
    remainingDownloads_.erase(it);
    return true;
}

// Items handed out are not written separately: they are still in the remaining list, so after a
// restart they are handed out again. The keys have to match those in decode.
void YPTOSyncProgress::encode(common::archive::Encoder& encoder) const {
    encoder.encodeObject("od", std::make_shared<common::archive::ArchivedSet>(common::archive::Mutability::Immutable, uuidObjects(originalDownloads_),
                                                                              common::archive::ArchivedSet::Order::Ordered));
    encoder.encodeObject("rd", std::make_shared<common::archive::ArchivedSet>(common::archive::Mutability::Mutable, uuidObjects(remainingDownloads_),
                                                                              common::archive::ArchivedSet::Order::Ordered));
    encoder.encodeBool("ns", needsFullSync_);
    encoder.encodeInt64("es", expectedLibrarySize_);
    encoder.encodeDouble("ss", syncStart_);
    encoder.encodeInt64("bd", static_cast<std::int64_t>(bytesDownloaded_));
}

// Fills the members one after another, so a failure leaves the object half changed;
// readSyncProgress then discards it.
common::Result<void> YPTOSyncProgress::decode(common::archive::Decoder& decoder) {
    originalDownloads_ = TRY(uuidsOf(decoder, "od"));
    remainingDownloads_ = TRY(uuidsOf(decoder, "rd"));
    pendingDownloads_.clear();
    needsFullSync_ = TRY(decoder.decodeBool("ns"));
    expectedLibrarySize_ = static_cast<std::uint32_t>(TRY(decoder.decodeInt64("es")));
    syncStart_ = TRY(decoder.decodeDouble("ss"));
    bytesDownloaded_ = static_cast<std::uint64_t>(TRY(decoder.decodeInt64("bd")));
    return {};
}

// The static makes registration happen once, however often this is called. The factory supplies an
// empty object for decode to fill.
void registerSyncProgressClass() {
    static const bool registered =
        common::archive::registerClass("YPTOSyncProgress", {"NSObject"}, [] { return std::make_shared<YPTOSyncProgress>(); });
    (void)registered;
}

// Swaps the last path component: /a/b/last would give /a/b/syncprogress.
std::string YPTOSyncProgressPath() {
    const std::string last = YPTOLastSyncPath();
    return last.substr(0, last.rfind('/')) + "/syncprogress";
}

common::Result<void> writeSyncProgress(const YPTOSyncProgress& progress) {
    registerSyncProgressClass();
    TRY_ASSIGN(common::Value archive, common::archive::archive(progress));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(archive));
    return common::fs::writeFileAtomically(common::fs::hostPath(YPTOSyncProgressPath()), bytes, 0600);
}

std::optional<YPTOSyncProgress> readSyncProgress() {
    registerSyncProgressClass();
    auto bytes = common::fs::readFile(common::fs::hostPath(YPTOSyncProgressPath()));
    if (!bytes) return std::nullopt;  // none kept
    auto progress = [&]() -> common::Result<YPTOSyncProgress> {
        TRY_ASSIGN(common::Value archive, common::plist::read(*bytes));
        // The list names the classes inside the archive as well: one download list is written as
        // an immutable set, the other as a mutable one, and both hold UUIDs.
        TRY_ASSIGN(auto object, common::archive::unarchive<YPTOSyncProgress>(archive, {"YPTOSyncProgress", "NSOrderedSet", "NSMutableOrderedSet", "NSUUID"}));
        return *object;
    }();
    if (!progress) {
        kSyncLog.error("Failed to unarchive sync progress: %@", progress.error());
        return std::nullopt;
    }
    return *progress;
}

// Turns an asynchronous query into a blocking call of up to 30 seconds, so it doesn't belong on a
// queue that must stay responsive. After a timeout the result is normally 0, the same as when no
// size is reported.
std::uint64_t YPTOPhotoLibrarySize() {
    // Shared with the callback, which may come after the wait gave up.
    struct Answer {
        std::atomic<std::uint64_t> size{0};
        platform::Semaphore answered;
    };
    auto answer = std::make_shared<Answer>();
    platform::photolibrary::getLibrarySizes(platform::Queue::global(platform::QualityOfService::Background),
                                            platform::photolibrary::kLibrarySizeCameraRoll,
                                            [answer](std::uint32_t, std::uint64_t size) {
                                                // The largest value stands for no size and leaves 0
                                                // in place. The size is stored before the signal so
                                                // that the woken caller sees it.
                                                if (size != UINT64_MAX) answer->size = size;
                                                answer->answered.signal();
                                            });
    if (!answer->answered.waitFor(std::chrono::seconds(30))) kSyncLog.error("The photo library's size did not come within 30 s");
    return answer->size.load();
}

std::uint64_t YPTOCacheableSpace() {
    const std::uint64_t space = platform::purgeable::SarnexCurrentCacheableSpace();
    kSyncLog.log("Current cacheable space: %llub", static_cast<unsigned long long>(space));
    return space;
}

// The preference wins whenever it holds an integer, even 0, since the test is for presence and not
// for the value.
std::int64_t YPTOSpaceAvailableForAssets() {
    if (auto preferences = common::prefs::Preferences::forDomain(kTikloPhotosPreferencesDomain))
        if (auto fake = preferences->copyValue("FakeSpaceAvailable"); fake && fake->asInt64()) {
            kSyncLog.log("Using FakeSpaceAvailable = %ld", static_cast<long>(*fake->asInt64()));
            return *fake->asInt64();
        }
    // Whole assets only: the division rounds down, so 659999 bytes at 220000 each make room for 2.
    return static_cast<std::int64_t>(YPTOCacheableSpace() / kBytesPerAsset);
}

}  // namespace tiklophotosd
