#pragma once
// Fetches: a structured query over one state of the library and its result. A fetch result is
// an immutable, ordered list of objects that remembers its query, so a later change can say
// what became of it (Change.h).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/photos/PhotosTypes.h"

namespace platform::photos {

enum class SortKey { ObjectID, CreationDate, ModificationDate, Title };

struct SortDescriptor {
    SortKey key = SortKey::ObjectID;
    bool ascending = true;
};

// Every condition given must hold. An absent date sorts before every present one; ties keep
// object-id order.
struct FetchOptions {
    std::optional<MediaType> mediaType{};
    // Assets having every bit of the mask.
    std::optional<std::uint32_t> mediaSubtypesAll{};
    bool includeHiddenAssets = false;
    std::optional<std::set<std::string>> localIdentifiers{};
    std::optional<common::Date> createdOnOrAfter{};
    std::optional<common::Date> createdBefore{};
    std::vector<SortDescriptor> sortDescriptors{};
    std::optional<std::size_t> fetchLimit{};
};

// One committed state of the library.
struct Snapshot {
    std::uint64_t generation = 0;
    std::vector<std::shared_ptr<const Asset>> assets;                 // by object id
    std::vector<std::shared_ptr<const AssetCollection>> collections;  // by object id

    std::shared_ptr<const Asset> asset(std::int64_t objectID) const;
    std::shared_ptr<const AssetCollection> collection(std::int64_t objectID) const;
};

template <class T>
class FetchResult {
public:
    using Object = std::shared_ptr<const T>;
    using Query = std::function<std::vector<Object>(const Snapshot&)>;

    FetchResult() = default;
    FetchResult(std::shared_ptr<const Snapshot> snapshot, Query query)
        : snapshot_(std::move(snapshot)), query_(std::move(query)),
          objects_(std::make_shared<const std::vector<Object>>(query_(*snapshot_))) {}

    std::size_t count() const { return objects_ ? objects_->size() : 0; }
    bool empty() const { return count() == 0; }
    const T& operator[](std::size_t index) const { return *(*objects_)[index]; }
    const Object& objectAt(std::size_t index) const { return (*objects_)[index]; }
    const std::vector<Object>& objects() const;
    auto begin() const { return objects().begin(); }
    auto end() const { return objects().end(); }

    // The same query over another state.
    FetchResult rerun(std::shared_ptr<const Snapshot> snapshot) const { return FetchResult(std::move(snapshot), query_); }
    const std::shared_ptr<const Snapshot>& snapshot() const { return snapshot_; }

private:
    std::shared_ptr<const Snapshot> snapshot_;
    Query query_;
    std::shared_ptr<const std::vector<Object>> objects_;
};

template <class T>
const std::vector<typename FetchResult<T>::Object>& FetchResult<T>::objects() const {
    static const std::vector<Object> kNone;
    return objects_ ? *objects_ : kNone;
}

// The queries the library answers.
std::vector<std::shared_ptr<const Asset>> queryAssets(const Snapshot& snapshot, const FetchOptions& options);
std::vector<std::shared_ptr<const Asset>> queryAssetsInCollection(const Snapshot& snapshot, std::int64_t collection,
                                                                  const FetchOptions& options);
// Collections of a type and subtype (CollectionSubtype::Any: all), optionally of given local
// identifiers, in object-id order unless sorted by title.
std::vector<std::shared_ptr<const AssetCollection>> queryCollections(const Snapshot& snapshot, CollectionType type,
                                                                     CollectionSubtype subtype,
                                                                     const std::optional<std::set<std::string>>& localIdentifiers,
                                                                     const std::vector<SortDescriptor>& sort);

}  // namespace platform::photos
