#pragma once
// Follows the paired-device registry and keeps the daemon's sync cache directory: the active
// pairing's storage folder with "com.tamsor.TikloPhotos" appended, or the user's caches folder
// when no phone is paired. A change of it is posted as kSyncCacheDirectoryChangedNotification
// on the default notification centre. Thread-safe.

#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/notify/NotificationCenter.h"

namespace tiklophotosd {

inline constexpr const char* kSyncCacheDirectoryChangedNotification = "YPTOSyncCacheDirectoryChangedNotification";
inline constexpr const char* kTikloPhotosFolderName = "com.tamsor.TikloPhotos";

class YPTOPairingListener {
public:
    static YPTOPairingListener& sharedListener();
    // A device path.
    std::string currentCacheDir();
    // Reads the registry again (its notices call this too).
    void updateDirectory();

private:
    YPTOPairingListener();
    platform::Queue state_;  // guards cacheDir_
    std::string cacheDir_;
    std::vector<platform::NotificationCenter::Observation> observations_;
};

// The current sync cache directory and its "lastsync" file (device paths).
std::string YPTOSyncCacheDirectory();
std::string YPTOLastSyncPath();
// The user's caches folder with "com.tamsor.TikloPhotos" appended (a device path).
std::string userCachesTikloPhotosDirectory();

}  // namespace tiklophotosd
