/*
 * Answers which memory collections are synced and tells observers when a Memories record arrives.
 * The constructor registers the library listener, so observers hear of changes only from the first
 * call of shared onwards. Queries read the feed afresh instead of keeping a list.
 */
#include "platform/photosui/SyncInfo.h"

namespace platform::photosui {

namespace {

std::vector<MemoryCollection> memoriesOf(const LibraryState& state) {
    std::vector<MemoryCollection> out;
    for (const MemoryCollectionRecord& r : state.memories)
        out.push_back(MemoryCollection{r.localIdentifier, r.keyAssetUUID, r.remoteCount, r.localCount});
    return out;
}

}  // namespace

SyncInfo& SyncInfo::shared() {
    // The listener captures this and is never removed, so the object is not deleted.
    static SyncInfo* const instance = new SyncInfo();
    return *instance;
}

SyncInfo::SyncInfo() {
    addLibraryListener([this](LibraryPart part, const LibraryState& state) {
        if (part != LibraryPart::Memories) return;
        // Strong pointers keep each observer alive through its call, and calling them after the
        // mutex is released lets an observer call addObserver.
        std::vector<std::shared_ptr<SyncInfoObserver>> observers;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
            for (const auto& weak : observers_)
                if (auto o = weak.lock()) observers.push_back(std::move(o));
        }
        auto collections = memoriesOf(state);
        for (const auto& o : observers) o->collectionsChanged(collections);
    });
}

void SyncInfo::addObserver(std::weak_ptr<SyncInfoObserver> observer, int collectionTarget) {
    if (collectionTarget != kMemoriesCollectionTarget) return;
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

std::vector<MemoryCollection> SyncInfo::collectionsForCollectionTarget(int collectionTarget) const {
    if (collectionTarget != kMemoriesCollectionTarget) return {};
    return memoriesOf(currentLibraryState());
}

}  // namespace platform::photosui
