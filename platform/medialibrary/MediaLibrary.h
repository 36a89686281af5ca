#pragma once
// The shared media library, as a stand-in: its database is the property-list dictionary at
// kDatabaseFile, which tests load from a fixture. Keys: "Tracks" (below), "DatabaseVersion" (integer; a missing
// database is version 0), "Properties" (database properties by name) and, set by a fixture,
// "Damaged" (true: validation fails). A file that cannot be read makes every call fail, as the
// framework raises on a database it cannot open.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::medialibrary {

inline constexpr const char* kDatabaseFile = "/private/var/mobile/Media/Tunevault/MediaLibrary.plist";
// The database version this build's library writes.
inline constexpr std::int64_t kCurrentDatabaseVersion = 1610030;
inline constexpr std::int64_t kMediaTypeMusic = 8;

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

private:
    MediaLibrary() = default;
};

}  // namespace platform::medialibrary
