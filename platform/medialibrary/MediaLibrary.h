#pragma once
// The shared media library, as a stand-in: its database is the property-list dictionary at
// kDatabaseFile, which tests load from a fixture. Keys: "Tracks" (below), "DatabaseVersion" (integer; a missing
// database is version 0), "Properties" (database properties by name) and, set by a fixture,
// "Damaged" (true: validation fails). A file that cannot be read makes every call fail, as the
// framework raises on a database it cannot open.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::medialibrary {

inline constexpr const char* kDatabaseFile = "/private/var/mobile/Media/Tunevault/MediaLibrary.plist";
// The database version this build's library writes.
inline constexpr std::int64_t kCurrentDatabaseVersion = 1610030;
inline constexpr std::int64_t kMediaTypeMusic = 8;

// A track's properties in the database's "Tracks" entries: integers, the token a string.
inline constexpr std::string_view kTrackPersistentID = "PersistentID";
inline constexpr std::string_view kTrackSyncID = "SyncID";
inline constexpr std::string_view kTrackAlbumPersistentID = "AlbumPersistentID";
inline constexpr std::string_view kTrackArtworkToken = "ArtworkToken";
// Where the original artwork files are, each at the relative path its token names.
inline constexpr std::string_view kOriginalArtworkDirectory = "/private/var/mobile/Media/Tunevault/Artwork/Originals";

struct Track {
    std::int64_t persistentID = 0;
    std::optional<std::int64_t> albumPersistentID;
    std::string artworkToken;  // empty: no artwork
    bool isLocal = false;
};

class MediaLibrary {
public:
    static common::Result<std::shared_ptr<MediaLibrary>> sharedLibrary();

    // Upgrades the database to kCurrentDatabaseVersion (creating it when missing); false when
    // it is damaged.
    common::Result<bool> validateDatabase();
    common::Result<std::optional<common::Value>> valueForDatabaseProperty(std::string_view name) const;
    common::Result<std::int64_t> currentDatabaseVersion() const;
    // Tracks of a media type stored on the device ("Tracks": [{"MediaType", "IsLocal"}]).
    common::Result<std::uint64_t> countOfLocalTracks(std::int64_t mediaType) const;
    // The tracks whose sync identifier (the paired phone's item identifier) is `syncID`, in
    // database order.
    common::Result<std::vector<Track>> tracksWithSyncID(std::int64_t syncID) const;
    common::Result<std::optional<Track>> trackWithPersistentID(std::int64_t persistentID) const;
    // The artwork file's path relative to kOriginalArtworkDirectory: the token with every
    // character outside [A-Za-z0-9._-] made "_", so no token leaves the directory; none for an
    // empty token or one of only dots.
    static std::optional<std::string> artworkRelativePathFromToken(std::string_view token);

private:
    MediaLibrary() = default;
};

}  // namespace platform::medialibrary
