#include "platform/photos/Fetch.h"

#include <algorithm>

namespace platform::photos {

namespace {

template <class T>
std::shared_ptr<const T> findByID(const std::vector<std::shared_ptr<const T>>& objects, std::int64_t objectID) {
    auto it = std::lower_bound(objects.begin(), objects.end(), objectID, [](const auto& object, std::int64_t id) { return object->objectID < id; });
    return it != objects.end() && (*it)->objectID == objectID ? *it : nullptr;
}

// -1, 0 or 1; an absent date before every present one.
int compareDates(const std::optional<common::Date>& a, const std::optional<common::Date>& b) {
    if (!a || !b) return a.has_value() - b.has_value();
    return a->seconds < b->seconds ? -1 : a->seconds > b->seconds ? 1 : 0;
}

int compareBy(const SortDescriptor& sort, const Asset& a, const Asset& b) {
    switch (sort.key) {
    case SortKey::CreationDate: return compareDates(a.creationDate, b.creationDate);
    case SortKey::ModificationDate: return compareDates(a.modificationDate, b.modificationDate);
    case SortKey::ObjectID: return a.objectID < b.objectID ? -1 : a.objectID > b.objectID;
    case SortKey::Title: return 0;
    }
    return 0;
}

bool matches(const Asset& asset, const FetchOptions& options) {
    if (!options.includeHiddenAssets && asset.hidden) return false;
    if (options.mediaType && asset.mediaType != *options.mediaType) return false;
    if (options.mediaSubtypesAll && (asset.mediaSubtypes & *options.mediaSubtypesAll) != *options.mediaSubtypesAll) return false;
    if (options.localIdentifiers && !options.localIdentifiers->count(asset.localIdentifier)) return false;
    if (options.createdOnOrAfter && compareDates(asset.creationDate, options.createdOnOrAfter) < 0) return false;
    if (options.createdBefore && compareDates(asset.creationDate, options.createdBefore) >= 0) return false;
    return true;
}

std::vector<std::shared_ptr<const Asset>> sortAndLimit(std::vector<std::shared_ptr<const Asset>> found, const FetchOptions& options) {
    if (!options.sortDescriptors.empty())
        std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
            for (const SortDescriptor& sort : options.sortDescriptors)
                if (int order = compareBy(sort, *a, *b)) return sort.ascending ? order < 0 : order > 0;
            return false;
        });
    if (options.fetchLimit && found.size() > *options.fetchLimit) found.resize(*options.fetchLimit);
    return found;
}

}  // namespace

std::shared_ptr<const Asset> Snapshot::asset(std::int64_t objectID) const { return findByID(assets, objectID); }
std::shared_ptr<const AssetCollection> Snapshot::collection(std::int64_t objectID) const { return findByID(collections, objectID); }

std::vector<std::shared_ptr<const Asset>> queryAssets(const Snapshot& snapshot, const FetchOptions& options) {
    std::vector<std::shared_ptr<const Asset>> found;
    for (const auto& asset : snapshot.assets)
        if (matches(*asset, options)) found.push_back(asset);
    return sortAndLimit(std::move(found), options);
}

std::vector<std::shared_ptr<const Asset>> queryAssetsInCollection(const Snapshot& snapshot, std::int64_t collection,
                                                                  const FetchOptions& options) {
    std::vector<std::shared_ptr<const Asset>> found;
    if (auto album = snapshot.collection(collection))
        for (std::int64_t member : album->members)
            if (auto asset = snapshot.asset(member); asset && matches(*asset, options)) found.push_back(asset);
    return sortAndLimit(std::move(found), options);
}

std::vector<std::shared_ptr<const AssetCollection>> queryCollections(const Snapshot& snapshot, CollectionType type,
                                                                     CollectionSubtype subtype,
                                                                     const std::optional<std::set<std::string>>& localIdentifiers,
                                                                     const std::vector<SortDescriptor>& sort) {
    std::vector<std::shared_ptr<const AssetCollection>> found;
    for (const auto& album : snapshot.collections)
        if (album->type == type && (subtype == CollectionSubtype::Any || album->subtype == subtype) &&
            (!localIdentifiers || localIdentifiers->count(album->localIdentifier)))
            found.push_back(album);
    for (const SortDescriptor& by : sort)
        if (by.key == SortKey::Title) {
            std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) { return by.ascending ? a->title < b->title : a->title > b->title; });
            break;
        }
    return found;
}

}  // namespace platform::photos
