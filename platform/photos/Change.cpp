#include "platform/photos/Change.h"

#include <unordered_map>

namespace platform::photos {

namespace {

template <class T>
std::shared_ptr<const T> lookUp(const Snapshot& snapshot, std::int64_t objectID) {
    if constexpr (std::same_as<T, Asset>) return snapshot.asset(objectID);
    else return snapshot.collection(objectID);
}

template <class T>
std::optional<FetchResultChangeDetails<T>> detailsFor(const Change& change, const FetchResult<T>& result) {
    FetchResultChangeDetails<T> details;
    details.fetchResultBeforeChanges = result;
    details.fetchResultAfterChanges = result.rerun(change.after());
    details.hasIncrementalChanges = change.isIncremental();
    const auto& before = result.objects();
    const auto& after = details.fetchResultAfterChanges.objects();
    std::unordered_map<std::int64_t, std::size_t> afterIndex;
    afterIndex.reserve(after.size());
    for (std::size_t i = 0; i < after.size(); ++i) afterIndex.emplace(after[i]->objectID, i);
    std::unordered_map<std::int64_t, std::size_t> beforeIndex;
    beforeIndex.reserve(before.size());
    std::size_t lastKept = 0;
    bool anyKept = false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        beforeIndex.emplace(before[i]->objectID, i);
        auto it = afterIndex.find(before[i]->objectID);
        if (it == afterIndex.end()) {
            details.removedIndexes.push_back(i);
            details.removedObjects.push_back(before[i]);
            continue;
        }
        if (anyKept && it->second < lastKept) details.hasMoves = true;
        lastKept = it->second;
        anyKept = true;
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
        auto it = beforeIndex.find(after[i]->objectID);
        if (it == beforeIndex.end()) {
            details.insertedIndexes.push_back(i);
            details.insertedObjects.push_back(after[i]);
        } else if (before[it->second] != after[i]) {
            details.changedIndexes.push_back(i);
            details.changedObjects.push_back(after[i]);
        }
    }
    if (!details.hasChanges()) return std::nullopt;
    return details;
}

template <class T>
std::optional<ObjectChangeDetails<T>> detailsFor(const Change& change, const T& object) {
    auto before = lookUp<T>(*change.before(), object.objectID);
    auto after = lookUp<T>(*change.after(), object.objectID);
    if (before == after && change.isIncremental()) return std::nullopt;
    if (!before && !after) return std::nullopt;
    ObjectChangeDetails<T> details;
    details.objectBeforeChanges = before ? before : std::make_shared<const T>(object);
    details.objectAfterChanges = after;
    details.objectWasDeleted = !after;
    details.contentChanged = after && details.objectBeforeChanges->contentVersion != after->contentVersion;
    if (before && after && *before == *after) return std::nullopt;
    return details;
}

}  // namespace

std::optional<FetchResultChangeDetails<Asset>> Change::changeDetails(const FetchResult<Asset>& result) const { return detailsFor(*this, result); }
std::optional<FetchResultChangeDetails<AssetCollection>> Change::changeDetails(const FetchResult<AssetCollection>& result) const {
    return detailsFor(*this, result);
}
std::optional<ObjectChangeDetails<Asset>> Change::changeDetails(const Asset& object) const { return detailsFor(*this, object); }
std::optional<ObjectChangeDetails<AssetCollection>> Change::changeDetails(const AssetCollection& object) const {
    return detailsFor(*this, object);
}

}  // namespace platform::photos
