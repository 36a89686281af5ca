#pragma once
// The photo library's objects as callers see them: immutable records of one state of the
// library. An asset is one photo or video with its resources (the files that make it up); an
// asset collection is an album. Each carries the library's object id (stable for the object's
// life, never reused) and a local identifier made from its UUID; a library may hold two assets
// of one UUID (a repaired or damaged library), so the object id, not the identifier, names an
// object.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace platform::photos {

inline constexpr std::string_view kPhotosErrorDomain = "PhotosErrorDomain";

// Codes of kPhotosErrorDomain.
enum class PhotosError : std::int64_t {
    InvalidImageOrientation = 3102,  // "Invalid image orientation" (a rendering of an asset failed)
    InvalidResource = 3300,          // a resource file is missing, unreadable, empty or of the wrong kind
    LibraryUnavailable = 3301,       // the library cannot be obtained
    IdentifierInUse = 3302,          // a creation asked for a UUID the library already holds
    ObjectNotFound = 3303,           // a change names an object the library no longer holds
    ChangeFailed = 3304,             // the change could not be stored
};

enum class MediaType : std::int32_t { Unknown = 0, Image = 1, Video = 2, Audio = 3 };

// Bits of Asset::mediaSubtypes.
inline constexpr std::uint32_t kSubtypePanorama = 1;
inline constexpr std::uint32_t kSubtypeHDR = 2;
inline constexpr std::uint32_t kSubtypeScreenshot = 4;
inline constexpr std::uint32_t kSubtypeFlickra = 8;  // a live photo: a still and its paired video

// Resource types; the numbers are the ones that travel between devices.
enum class ResourceType : std::int32_t {
    Photo = 1,
    Video = 2,
    Audio = 3,
    AlternatePhoto = 4,
    FullSizePhoto = 5,
    FullSizeVideo = 6,
    AdjustmentData = 7,
    AdjustmentBasePhoto = 8,
    PairedVideo = 9,
};

// Visibility states of a live photo's video. The default state 0 and kFlickraVisibilityPlayable
// show the video; kFlickraVisibilityNotPlayable hides it.
inline constexpr std::int32_t kFlickraVisibilityDefault = 0;
inline constexpr std::int32_t kFlickraVisibilityNotPlayable = 5;
inline constexpr std::int32_t kFlickraVisibilityPlayable = 10;
// Whether a live photo's video plays in `state`. Adjustments do not hide it: the rendered video
// complement replaces the original.
bool flickraVideoIsPlayable(std::int32_t state, bool hasAdjustments);

struct Resource {
    ResourceType type = ResourceType::Photo;
    std::string devicePath;        // the library's copy
    std::string originalFilename;  // name of the file it was made from
    std::uint64_t size = 0;

    std::filesystem::path hostPath() const;
    friend bool operator==(const Resource&, const Resource&) = default;
};

struct AdjustmentData {
    std::string formatIdentifier;
    std::string formatVersion;
    common::Bytes data;
    friend bool operator==(const AdjustmentData&, const AdjustmentData&) = default;
};

struct Asset {
    std::int64_t objectID = 0;
    common::Uuid uuid;
    std::string localIdentifier;
    MediaType mediaType = MediaType::Unknown;
    std::uint32_t mediaSubtypes = 0;
    std::optional<common::Date> creationDate;
    std::optional<common::Date> modificationDate;
    bool hidden = false;
    std::int32_t flickraVisibilityState = kFlickraVisibilityDefault;
    std::vector<Resource> resources;  // in the order they were added
    std::optional<AdjustmentData> adjustment;
    // The rendered content of the adjustment (device paths), when adjusted.
    std::optional<std::string> renderedPhotoPath;
    std::optional<std::string> renderedVideoComplementPath;
    // Where the still sits in a paired video added to a photo (seconds); none for a live photo
    // created whole.
    std::optional<double> stillDisplayTime;
    // Grows whenever the asset's content (resources, adjustment, rendering) changes; a change of
    // dates, visibility or hidden state leaves it.
    std::uint64_t contentVersion = 0;

    bool isFlickra() const { return (mediaSubtypes & kSubtypeFlickra) != 0; }
    bool hasAdjustments() const { return adjustment.has_value(); }
    // The first resource of `type`, if any.
    const Resource* resource(ResourceType type) const;
    std::string description() const;
    friend bool operator==(const Asset&, const Asset&) = default;
};

enum class CollectionType : std::int32_t { Album = 1, SmartAlbum = 2, Moment = 3 };
enum class CollectionSubtype : std::int32_t { AlbumRegular = 2, AlbumImported = 6, Any = 0x7FFFFFFF };

struct AssetCollection {
    std::int64_t objectID = 0;
    common::Uuid uuid;
    std::string localIdentifier;
    CollectionType type = CollectionType::Album;
    CollectionSubtype subtype = CollectionSubtype::AlbumRegular;
    std::string title;
    std::vector<std::int64_t> members;  // object ids of its assets, in album order
    std::uint64_t contentVersion = 0;   // grows when the members change

    std::string description() const;
    friend bool operator==(const AssetCollection&, const AssetCollection&) = default;
};

// Local identifiers: "<UUID>/L0/001" for assets, "<UUID>/L0/040" for collections (upper-case
// canonical UUID text, or any text given for `uuid`).
std::string assetLocalIdentifierWithUUID(std::string_view uuid);
std::string collectionLocalIdentifierWithUUID(std::string_view uuid);
// The UUID text before the first "/" of a local identifier (the whole text without one).
std::string uuidFromLocalIdentifier(std::string_view localIdentifier);

}  // namespace platform::photos
