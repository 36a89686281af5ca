/*
 * Keeps snapshot images as files named after their key plus a suffix, in one folder. Writes and
 * removals go through setImage onto a serial queue, so they happen in call order, while allKeys
 * and imageForKey read the folder at once on the caller's thread. A read that must see a write
 * therefore has to wait for that write's completion.
 */
#include "platform/clockface/SnapshotImageCache.h"

#include "common/fs/Directory.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/notify/Notify.h"

namespace platform::clockface {

namespace {

const common::Log kSnapshotImageCacheLog{"com.tamsor.tiklotimekit", "snapshot-cache"};
constexpr std::string_view kSuffix = ".snapshot";

// The suffix is added before the path check because the file name is what must be a single
// component. Empty keys and those starting with a dot are refused too.
bool acceptable(const std::string& key) {
    if (!common::fs::isSinglePathComponent(key + std::string(kSuffix)) || key.empty() || key.front() == '.') {
        kSnapshotImageCacheLog.error("refusing snapshot key %@", key);
        return false;
    }
    return true;
}

}  // namespace

SnapshotImageCache& SnapshotImageCache::shared() {
    // Allocated once and not deleted, so work still queued at process exit does not meet a
    // destroyed cache.
    static SnapshotImageCache* const cache = new SnapshotImageCache(std::string(kCacheDirectory) + "/Snapshots");
    return *cache;
}

SnapshotImageCache::SnapshotImageCache(std::string directory)
    : directory_(std::move(directory)), queue_(Queue::serial("com.tamsor.tiklotimekit.snapshotimagecache")) {}

void SnapshotImageCache::setImage(std::optional<common::Bytes> image, std::string key, common::OnceCallback<void()> completion) {
    // The block holds a bare this, so the cache must outlive its queued work.
    queue_.async([this, image = std::move(image), key = std::move(key), completion = std::move(completion)]() mutable {
        if (acceptable(key)) {
            auto folder = common::fs::Directory::open(common::fs::hostPath(directory_), common::fs::Directory::Create::Yes);
            // A folder that cannot be opened passes its error on; otherwise an image is written
            // and no image removes the file.
            auto written = !folder ? common::Result<void>(common::fail(folder.error()))
                           : image ? folder->writeFileAtomically(key + std::string(kSuffix), *image, 0644)
                                   : folder->remove(key + std::string(kSuffix));
            if (!written) kSnapshotImageCacheLog.error("cannot store the snapshot for %@: %@", key, written.error());
        }
        // Runs after refusals and failures as well, so it signals the end of the work, not its
        // success.
        std::move(completion)();
    });
}

void SnapshotImageCache::removeImageForKey(std::string key, common::OnceCallback<void()> completion) {
    setImage(std::nullopt, std::move(key), std::move(completion));
}

std::vector<std::string> SnapshotImageCache::allKeys() const {
    std::vector<std::string> keys;
    auto folder = common::fs::Directory::open(common::fs::hostPath(directory_));
    // A folder that cannot be opened, such as one not yet created, lists as empty.
    auto names = folder ? folder->list() : common::Result<std::vector<std::string>>(std::vector<std::string>{});
    if (!names) return keys;
    for (const std::string& name : *names)
        if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) keys.push_back(name.substr(0, name.size() - kSuffix.size()));
    return keys;
}

std::optional<common::Bytes> SnapshotImageCache::imageForKey(const std::string& key) const {
    if (!acceptable(key)) return std::nullopt;
    auto folder = common::fs::Directory::open(common::fs::hostPath(directory_));
    auto bytes = folder ? folder->readFile(key + std::string(kSuffix)) : common::Result<common::Bytes>(common::fail(folder.error()));
    return bytes ? std::optional<common::Bytes>(std::move(*bytes)) : std::nullopt;
}

// The notification carries no key; the key appears only in the log line.
void SnapshotImageCache::noteExternalChangeForKey(const std::string& key) {
    if (auto posted = notify::post(kSnapshotImageChangedNotification); !posted)
        kSnapshotImageCacheLog.error("cannot announce the new snapshot for %@: %@", key, posted.error());
}

}  // namespace platform::clockface
