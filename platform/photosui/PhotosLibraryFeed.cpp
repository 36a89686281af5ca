/*
 * Rebuilds the photo library's state by applying feed records in order, each replacing at most one
 * part of it. currentLibraryState replays the whole feed into a new state. The first
 * addLibraryListener call starts a watcher, whose callback applies each new record to the shared
 * Watch state and passes a copy to the listeners. The Watch mutex guards both the listeners and
 * that state.
 */
#include "platform/photosui/PhotosLibraryFeed.h"

#include <mutex>

#include "common/log/Log.h"
#include "platform/simfeed/Feed.h"

namespace platform::photosui {

namespace {

const common::Log kLog{"com.tamsor.photosui", "library"};

// An entry that fromValue rejects is dropped, so the result can be shorter than the list; an
// absent list gives an empty one.
std::vector<Asset> assetsFrom(const common::Value* list) {
    std::vector<Asset> assets;
    if (const common::Array* array = list ? list->array() : nullptr)
        for (const common::Value& v : *array)
            if (auto asset = Asset::fromValue(v)) assets.push_back(std::move(*asset));
    return assets;
}

// The first key found decides: a record with both SyncedAlbum and Memories counts as SyncedAlbum,
// and its Memories are not read.
std::optional<LibraryPart> partOf(const common::Value& record) {
    if (record.contains("SyncedAlbum")) return LibraryPart::SyncedAlbum;
    if (record.contains("Memories")) return LibraryPart::Memories;
    if (record.contains("AssetCollection")) return LibraryPart::AssetCollection;
    return std::nullopt;
}

struct Watch {
    std::mutex mutex;
    std::vector<common::RepeatingCallback<void(LibraryPart, const LibraryState&)>> listeners;
    simfeed::FeedWatcher watcher;
    LibraryState state;
};

Watch& watch() {
    // Allocated once and not deleted, so a callback that runs while the process exits still finds
    // a live mutex and state.
    static Watch* const instance = new Watch();
    return *instance;
}

}  // namespace

common::Value MemoryCollectionRecord::toValue() const {
    common::Value v(common::Dictionary{{"LocalIdentifier", localIdentifier},
                                       {"RemoteCount", common::Value::int64(remoteCount)},
                                       {"LocalCount", common::Value::int64(localCount)}});
    if (keyAssetUUID) v.set("KeyAssetUUID", *keyAssetUUID);
    return v;
}

std::optional<MemoryCollectionRecord> MemoryCollectionRecord::fromValue(const common::Value& value) {
    const std::string* id = value.stringAt("LocalIdentifier");
    if (!id) return std::nullopt;
    MemoryCollectionRecord record{*id, std::nullopt, value.int64At("RemoteCount").value_or(0), value.int64At("LocalCount").value_or(0)};
    if (const std::string* key = value.stringAt("KeyAssetUUID")) record.keyAssetUUID = *key;
    return record;
}

void LibraryState::apply(const common::Value& record) {
    auto part = partOf(record);
    if (!part) return;
    switch (*part) {
    case LibraryPart::SyncedAlbum:
        syncedAlbum = assetsFrom(record.find("SyncedAlbum"));
        // With 5 readable photos, an absent Loaded gives 5, a Loaded of 3 gives 3, and 9 is cut to
        // 5 below.
        syncedAlbumLoaded = static_cast<std::size_t>(record.int64At("Loaded").value_or(static_cast<std::int64_t>(syncedAlbum.size())));
        if (syncedAlbumLoaded > syncedAlbum.size()) syncedAlbumLoaded = syncedAlbum.size();
        break;
    case LibraryPart::Memories:
        memories.clear();
        if (const common::Array* list = record.arrayAt("Memories"))
            for (const common::Value& v : *list)
                if (auto memory = MemoryCollectionRecord::fromValue(v)) memories.push_back(std::move(*memory));
        break;
    case LibraryPart::AssetCollection:
        if (const std::string* id = record.stringAt("AssetCollection")) collections[*id] = assetsFrom(record.find("Assets"));
        break;
    }
}

LibraryState currentLibraryState() {
    LibraryState state;
    auto records = simfeed::records(kLibraryFeed);
    if (!records) return state;
    for (const common::Value& record : *records) state.apply(record);
    return state;
}

void addLibraryListener(common::RepeatingCallback<void(LibraryPart, const LibraryState&)> listener) {
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    w.listeners.push_back(std::move(listener));
    if (w.watcher) return;
    auto watcher = simfeed::FeedWatcher::watch(kLibraryFeed, Queue::serial("com.tamsor.photosui.library"), [](const common::Value& record) {
        auto part = partOf(record);
        if (!part) return;
        Watch& w = watch();
        // State and listeners are copied under the lock and the listeners run after its release,
        // so a listener may itself call addLibraryListener.
        std::vector<common::RepeatingCallback<void(LibraryPart, const LibraryState&)>> listeners;
        LibraryState state;
        {
            std::lock_guard lock(w.mutex);
            w.state.apply(record);
            state = w.state;
            listeners = w.listeners;
        }
        for (const auto& l : listeners) l(*part, state);
    });
    // The listener stays registered after a failure, and since w.watcher is still empty, the next
    // addLibraryListener call tries again.
    if (!watcher) {
        kLog.error("cannot follow the photo library: %@", watcher.error());
        return;
    }
    w.watcher = std::move(*watcher);
    // Listeners are given the whole state, so it has to start with the records already in the
    // feed. The callback needs the mutex held here and so cannot apply a record before this is in
    // place.
    w.state = currentLibraryState();
}

}  // namespace platform::photosui
