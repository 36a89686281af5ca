#pragma once
// Message ids of the photo sync channel, shared by the wrist's daemon and the phone's side.

#include <cstdint>
#include <string_view>

namespace photosync {

inline constexpr std::string_view kPhotosChannel = "com.tamsor.private.ferrit.photos.proxy";

enum MessageID : std::uint16_t {
    kLegacySyncMessageID = 1,           // YPTOLegacySyncRequest / YPTOLegacySyncResponse
    kLegacyAssetMessageID = 2,          // YPTOLegacyAssetRequest / YPTOLegacyAssetResponse
    kLegacyNeedsSyncMessageID = 3,      // the phone's notice that its synced photos changed (no payload)
    kLegacySyncFinishedMessageID = 4,   // the wrist's notice that a sync ended (no payload)
    kLegacyDiskFullMessageID = 5,       // YPTOLegacyDiskFullRequest, no response
    kLegacyFlickraVideoMessageID = 6,   // YPTOLegacyFlickraVideoRequest / YPTOLegacyFlickraVideoResponse
    kLegacyFlickraVideoFileMessageID = 7,  // a live photo's video file
    kSyncMessageID = 8,                 // YPTOSyncRequest / YPTOSyncResponse
    kAssetFileMessageID = 9,            // one photo file with its metadata
};

}  // namespace photosync
