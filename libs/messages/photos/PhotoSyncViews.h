#pragma once
// Hand-written views of the photo sync messages: UUIDs as 16 raw bytes, dates as milliseconds
// since the reference date, the photo library's local identifiers of assets, albums and map
// entries, the lookups the wrist makes in the phone's library, and the builders of both sides
// (the phone's library and target map from its syncable collections, the wrist's library from
// a fetch of its own).

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"
#include "libs/messages/photos/PhotoSync.msg.h"
#include "platform/photos/Fetch.h"

namespace photosync {

// None unless exactly 16 bytes.
std::optional<common::Uuid> uuidWithData(const std::optional<common::Bytes>& data);
common::Bytes uuidData(const common::Uuid& uuid);
// Seconds since the reference date times 1000, rounded half away from zero.
std::int64_t millisecondsFromDate(common::Date date);
common::Date dateFromMilliseconds(std::int64_t milliseconds);

std::optional<common::Uuid> uuidAsUUID(const YPTOAsset& asset);
std::optional<common::Uuid> uuidAsUUID(const YPTOAssetCollection& collection);
std::optional<common::Uuid> uuidAsUUID(const YPTOCollectionTargetMapEntry& entry);
std::optional<common::Uuid> keyAssetUUIDAsUUID(const YPTOAssetCollection& collection);
void setUuidAsUUID(YPTOAsset& asset, const common::Uuid& uuid);
void setUuidAsUUID(YPTOAssetCollection& collection, const common::Uuid& uuid);
void setUuidAsUUID(YPTOCollectionTargetMapEntry& entry, const common::Uuid& uuid);
void setKeyAssetUUIDAsUUID(YPTOAssetCollection& collection, const common::Uuid& uuid);

// None when `date` is absent.
std::optional<common::Date> dateAsDate(const YPTOAsset& asset);
// None clears the presence of `date` (its value stays, neither sent nor compared).
void setDateAsDate(YPTOAsset& asset, std::optional<common::Date> date);

// The asset local identifier of the UUID: the same for an asset, an album and a map entry of
// one UUID. None without a valid UUID.
std::optional<std::string> localIdentifier(const YPTOAsset& asset);
std::optional<std::string> localIdentifier(const YPTOAssetCollection& collection);
std::optional<std::string> localIdentifier(const YPTOCollectionTargetMapEntry& entry);

// The index at `position`; past the count raises a range exception
// "idx (<position>) is out of range (<count>)".
std::int32_t assetIndexAt(const YPTOAssetCollection& collection, std::size_t position);

// The first album, in list order, of that local identifier; null when none.
std::shared_ptr<YPTOAssetCollection> assetCollectionForCollectionIdentifier(const YPTOLibrary& library, std::string_view identifier);
// The local identifiers of the first such album's assets; an index outside the asset list
// (negative too) is skipped with a log.
std::set<std::string> assetIdentifiersForCollectionIdentifier(const YPTOLibrary& library, std::string_view identifier);

// The wrist's side: one entry per fetched asset, in fetch order; the date is the modification
// date, else the creation date, else absent.
std::shared_ptr<YPTOAsset> assetWithAsset(const platform::photos::Asset& asset);
std::shared_ptr<YPTOLibrary> libraryWithFetchResult(const platform::photos::FetchResult<platform::photos::Asset>& result);

// The phone's side. A syncable collection without an album or a fetch result contributes
// nothing.
struct SyncableCollection {
    std::shared_ptr<const platform::photos::AssetCollection> assetCollection;
    std::optional<platform::photos::FetchResult<platform::photos::Asset>> fetchResult;
    std::optional<common::Uuid> keyAssetUUID;
    std::int32_t collectionTarget = 0;
    std::string subtitle;
};
// Each album once (by local identifier), each asset once, named by the same index in every
// album that holds it.
std::shared_ptr<YPTOLibrary> libraryWithSyncableCollections(const std::vector<SyncableCollection>& collections);
// One entry per syncable collection, duplicates kept.
std::shared_ptr<YPTOCollectionTargetMap> targetMapWithSyncableCollections(const std::vector<SyncableCollection>& collections);

// What the client library lacks of the master library: master assets it does not hold or holds
// with an earlier date (updated), and client assets the master lacks (deleted). Assets are keyed
// by UUID; a later asset of one UUID replaces an earlier one; a client asset without a date is
// up to date.
class LibraryChanges {
public:
    LibraryChanges(std::shared_ptr<const YPTOLibrary> master, std::shared_ptr<const YPTOLibrary> client);
    const std::vector<std::shared_ptr<YPTOAsset>>& deletedAssets() const { return deleted_; }
    const std::vector<std::shared_ptr<YPTOAsset>>& updatedAssets() const { return updated_; }

private:
    std::shared_ptr<const YPTOLibrary> master_, client_;
    std::vector<std::shared_ptr<YPTOAsset>> deleted_, updated_;
};

LibraryChanges changesFromLibrary(std::shared_ptr<const YPTOLibrary> master, std::shared_ptr<const YPTOLibrary> client);

}  // namespace photosync
