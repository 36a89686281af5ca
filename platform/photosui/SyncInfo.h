#pragma once
// The photos sync info: the memory collections synced to the wrist, by collection target, and
// observers told when they change (on the library feed's queue).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/photosui/PhotosLibraryFeed.h"

namespace platform::photosui {

inline constexpr int kMemoriesCollectionTarget = 3;

struct MemoryCollection {
    std::string localIdentifier;
    std::optional<std::string> keyAssetUUIDString;
    std::int64_t remoteCount = 0;
    std::int64_t localCount = 0;
};

class SyncInfoObserver {
public:
    virtual ~SyncInfoObserver() = default;
    virtual void collectionsChanged(const std::vector<MemoryCollection>& collections) = 0;
};

class SyncInfo {
public:
    static SyncInfo& shared();

    // Held weakly: an observer that goes away is no longer told.
    void addObserver(std::weak_ptr<SyncInfoObserver> observer, int collectionTarget);
    std::vector<MemoryCollection> collectionsForCollectionTarget(int collectionTarget) const;

private:
    SyncInfo();
    std::mutex mutex_;
    std::vector<std::weak_ptr<SyncInfoObserver>> observers_;
};

}  // namespace platform::photosui
