/*
 * Works out the directory for sync state from the active pairing and keeps it in one process-wide
 * listener. Registry notices and the constructor both lead to updateDirectory(), which finds the
 * path, creates the folder, stores the path under state_ and announces a change. Readers go
 * through currentCacheDir(), which takes the same queue.
 */
#include "daemons/tiklophotosd/utilities/YPTOPairingListener.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"

namespace tiklophotosd {

std::string userCachesTikloPhotosDirectory() {
    auto user = common::fs::currentUser();
    const std::string caches = user ? common::fs::cachesDirectoryOf(*user) : "/var/mobile/Library/Caches";
    return caches + "/" + kTikloPhotosFolderName;
}

YPTOPairingListener& YPTOPairingListener::sharedListener() {
    // The observers capture this, so the listener must not be destroyed while notices can arrive.
    static YPTOPairingListener* listener = new YPTOPairingListener();  // lives as long as the process
    return *listener;
}

YPTOPairingListener::YPTOPairingListener() : state_(platform::Queue::serial("com.tamsor.tiklophotosd.pairing-listener")) {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {platform::companion::YEPairedDeviceRegistryDeviceDidPairNotification,
                             platform::companion::YEPairedDeviceRegistryDeviceDidUnpairNotification,
                             platform::companion::YEPairedDeviceRegistryDeviceDidBecomeInactive,
                             platform::companion::YEPairedDeviceRegistryDeviceDidBecomeActive})
        observations_.push_back(center.addObserver(name, nullptr, std::nullopt, [this](const platform::Notification&) {
            kAppLog.debug("%s (%s:%d)", "_registryChanged:", __FILE__, __LINE__);
            updateDirectory();
        }));
    // Observers are in place before notices start, and the registry is read after that, so a
    // pairing change during construction is still picked up.
    platform::companion::PairedDeviceRegistry::shared().startObservingNotices();
    updateDirectory();
}

std::string YPTOPairingListener::currentCacheDir() {
    return state_.syncValue([this] { return cacheDir_; });
}

void YPTOPairingListener::updateDirectory() {
    std::optional<std::string> base;
    auto& registry = platform::companion::PairedDeviceRegistry::shared();
    // Two checks: the lookup itself may fail, or succeed with no active device. base stays empty
    // in both cases and the user's caches folder is used.
    if (auto active = registry.activePairedDevice(); active && *active)
        registry.waitForPairingStorePathPairingID([&](const std::optional<std::string>& path, const auto&) { base = path; });
    if (!base) {
        kAppLog.error("Could not find paired device");
    }
    const std::string directory = base ? *base + "/" + kTikloPhotosFolderName : userCachesTikloPhotosDirectory();
    // A failure is logged and no more; the path is still stored and announced.
    if (auto made = common::fs::makeDirectories(common::fs::hostPath(directory)); !made) kAppLog.error("Error creating cache dir: %@", made.error());
    // Compares and stores in one step on the queue, so concurrent updates each compare with the
    // value the other left.
    const bool changed = state_.syncValue([&] {
        // An empty cacheDir_ means the first reading, which is not announced as a change.
        const bool differs = !cacheDir_.empty() && cacheDir_ != directory;
        cacheDir_ = directory;
        return differs;
    });
    kAppLog.log("cacheDir is now %{public}s", directory);
    // Posted outside the queue, because an observer may call currentCacheDir(), which waits on
    // that queue itself.
    if (changed) platform::NotificationCenter::defaultCenter().post(kSyncCacheDirectoryChangedNotification);
}

// The first call builds the listener, and so reads the registry and creates the directory.
std::string YPTOSyncCacheDirectory() { return YPTOPairingListener::sharedListener().currentCacheDir(); }
std::string YPTOLastSyncPath() { return YPTOSyncCacheDirectory() + "/lastsync"; }

}  // namespace tiklophotosd
