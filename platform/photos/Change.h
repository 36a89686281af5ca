#pragma once
// A change of the library, as observers are told of it: the state before and after one commit
// (or, when another process changed the library, after reading its new state: not
// incremental). Details compare a fetch result made before with the same query after.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/photos/Fetch.h"

namespace platform::photos {

template <class T>
struct FetchResultChangeDetails {
    FetchResult<T> fetchResultBeforeChanges;
    FetchResult<T> fetchResultAfterChanges;
    // False when the library was read anew: only the after-changes result is meaningful.
    bool hasIncrementalChanges = true;
    std::vector<std::size_t> removedIndexes;   // into the result before, ascending
    std::vector<std::size_t> insertedIndexes;  // into the result after, ascending
    std::vector<std::size_t> changedIndexes;   // into the result after, ascending
    std::vector<std::shared_ptr<const T>> removedObjects, insertedObjects, changedObjects;  // as the indexes
    // Objects present in both results whose relative order differs.
    bool hasMoves = false;

    bool hasChanges() const { return !hasIncrementalChanges || !removedIndexes.empty() || !insertedIndexes.empty() || !changedIndexes.empty() || hasMoves; }
};

template <class T>
struct ObjectChangeDetails {
    std::shared_ptr<const T> objectBeforeChanges;
    std::shared_ptr<const T> objectAfterChanges;  // null when deleted
    bool objectWasDeleted = false;
    // Resources, adjustment or rendering changed (assets); members changed (collections).
    bool contentChanged = false;
};

class Change {
public:
    Change(std::shared_ptr<const Snapshot> before, std::shared_ptr<const Snapshot> after, bool incremental)
        : before_(std::move(before)), after_(std::move(after)), incremental_(incremental) {}

    // What became of `result`: none when nothing in it changed.
    std::optional<FetchResultChangeDetails<Asset>> changeDetails(const FetchResult<Asset>& result) const;
    std::optional<FetchResultChangeDetails<AssetCollection>> changeDetails(const FetchResult<AssetCollection>& result) const;
    // None when the object did not change.
    std::optional<ObjectChangeDetails<Asset>> changeDetails(const Asset& object) const;
    std::optional<ObjectChangeDetails<AssetCollection>> changeDetails(const AssetCollection& object) const;

    bool isIncremental() const { return incremental_; }
    const std::shared_ptr<const Snapshot>& before() const { return before_; }
    const std::shared_ptr<const Snapshot>& after() const { return after_; }

private:
    std::shared_ptr<const Snapshot> before_, after_;
    bool incremental_;
};

class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;
    // On the library's thread, in commit order, before the completion of any later change runs.
    // Must not wait for a change of the same library.
    virtual void photoLibraryDidChange(const Change& change) = 0;
};

}  // namespace platform::photos
