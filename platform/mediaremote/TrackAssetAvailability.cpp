#include "platform/mediaremote/TrackAssetAvailability.h"

#include "platform/medialibrary/MediaLibrary.h"

namespace platform::mediaremote {

TrackAssetAvailabilityManager& TrackAssetAvailabilityManager::shared() {
    static TrackAssetAvailabilityManager manager;
    return manager;
}

TrackAssetAvailability TrackAssetAvailabilityManager::availabilityForTrackPID(std::int64_t persistentID) const {
    auto library = medialibrary::MediaLibrary::sharedLibrary();
    if (!library) return TrackAssetAvailability::Unavailable;
    auto track = (*library)->trackWithPersistentID(persistentID);
    if (!track || !*track) return TrackAssetAvailability::Unavailable;
    return (*track)->isLocal ? TrackAssetAvailability::Local : TrackAssetAvailability::Remote;
}

}  // namespace platform::mediaremote
