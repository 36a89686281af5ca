#pragma once
// Whether a track of the wrist's media library can play here: its file is on the device.

#include <cstdint>

namespace platform::mediaremote {

enum class TrackAssetAvailability : std::int64_t {
    Unavailable = 0,  // no such track, or the library cannot be read
    Remote = 1,       // known to the library, its file not on the device
    Local = 2,
};

class TrackAssetAvailabilityManager {
public:
    static TrackAssetAvailabilityManager& shared();
    TrackAssetAvailability availabilityForTrackPID(std::int64_t persistentID) const;
};

}  // namespace platform::mediaremote
