#pragma once
// The scripting side of the photo library, for tests and developer tools, from any process of
// the device root: what the synced album holds, which memories are synced, what an asset
// collection holds. Each call replaces that part of the library and tells every process that
// follows it.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/photosui/Asset.h"
#include "platform/photosui/PhotosLibraryFeed.h"

namespace platform::photosui {

class PhotosFixture {
public:
    // `loaded`: how many of the photos have arrived (all when none).
    static common::Result<void> setSyncedAlbum(const std::vector<Asset>& photos, std::optional<std::size_t> loaded = std::nullopt);
    static common::Result<void> setMemories(const std::vector<MemoryCollectionRecord>& memories);
    static common::Result<void> setAssetCollection(const std::string& localIdentifier, const std::vector<Asset>& assets);
};

}  // namespace platform::photosui
