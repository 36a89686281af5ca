#pragma once
// The scripted photo library's state, folded from its feed ("photosui.library", platform/simfeed):
// the synced album (its photos and how many have loaded), the memory collections, and the asset
// collections by identifier. Each record sets one part:
//   {"SyncedAlbum": [asset...], "Loaded": n (optional: all)}
//   {"Memories": [{"LocalIdentifier", "KeyAssetUUID" (optional), "RemoteCount", "LocalCount"}]}
//   {"AssetCollection": identifier, "Assets": [asset...]}
// One watcher per process; changes reach the keepsies and the sync info on their queue.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/photosui/Asset.h"

namespace platform::photosui {

inline constexpr std::string_view kLibraryFeed = "photosui.library";

struct MemoryCollectionRecord {
    std::string localIdentifier;
    std::optional<std::string> keyAssetUUID;
    std::int64_t remoteCount = 0;
    std::int64_t localCount = 0;
    common::Value toValue() const;
    static std::optional<MemoryCollectionRecord> fromValue(const common::Value& value);
};

struct LibraryState {
    std::vector<Asset> syncedAlbum;
    std::size_t syncedAlbumLoaded = 0;
    std::vector<MemoryCollectionRecord> memories;
    std::map<std::string, std::vector<Asset>> collections;

    void apply(const common::Value& record);
};

enum class LibraryPart { SyncedAlbum, Memories, AssetCollection };

// The state now (read afresh from the feed).
LibraryState currentLibraryState();
// Runs `listener` (on the feed's queue) with the part a new record changed and the state after it.
// Listeners live as long as the process.
void addLibraryListener(common::RepeatingCallback<void(LibraryPart, const LibraryState&)> listener);

}  // namespace platform::photosui
