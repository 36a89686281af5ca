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
    static SyncInfo* const instance = new SyncInfo();
    return *instance;
}

SyncInfo::SyncInfo() {
    addLibraryListener([this](LibraryPart part, const LibraryState& state) {
        if (part != LibraryPart::Memories) return;
        std::vector<SyncInfoObserver*> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_;
        }
        auto collections = memoriesOf(state);
        for (SyncInfoObserver* o : observers) o->collectionsChanged(collections);
    });
}

void SyncInfo::addObserver(SyncInfoObserver* observer, int collectionTarget) {
    if (collectionTarget != kMemoriesCollectionTarget) return;
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
}

std::vector<MemoryCollection> SyncInfo::collectionsForCollectionTarget(int collectionTarget) const {
    if (collectionTarget != kMemoriesCollectionTarget) return {};
    return memoriesOf(currentLibraryState());
}

}  // namespace platform::photosui
