#pragma once
// The photos library's assets and asset collections, as the wrist keeps them: an asset is one
// photo (its image, and its video when it is a live photo) named by a local identifier; an asset
// collection is an album or a memory, fetched by its local identifier.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace platform::photosui {

struct Asset {
    std::string localIdentifier;
    common::Date modificationDate;
    bool isLive = false;           // a live photo
    std::string imagePath;         // device path of the image
    std::optional<std::string> videoPath;

    // The local identifier of the asset with `uuid` ("<UUID>/L0/001").
    static std::string localIdentifierWithUUID(std::string_view uuid);
    // Same photo: same identifier and modification date, both or neither live.
    bool isSamePhoto(const Asset& other) const;
    std::string description() const;

    common::Value toValue() const;
    static std::optional<Asset> fromValue(const common::Value& value);
};

struct AssetCollection {
    std::string localIdentifier;
    std::vector<Asset> assets;

    // The collection the photos library keeps under `localIdentifier`; none when there is none.
    static std::optional<AssetCollection> fetchWithLocalIdentifier(std::string_view localIdentifier);
};

}  // namespace platform::photosui
