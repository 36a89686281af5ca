/*
 * Converts between the photo sync messages and the values the program works with, builds the
 * libraries both sides exchange, and works out how two libraries differ. UUIDs pass through one
 * length-checked conversion, and local identifiers are derived from its result, so a malformed
 * UUID simply yields no identifier. Albums refer to assets by position in their library's asset
 * list, which ties the album builder and the album lookup to that list's order. The comparison
 * indexes both libraries by UUID first, then walks the original lists so that its results keep
 * their order.
 */
#include "libs/messages/photos/PhotoSyncViews.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "common/core/Exception.h"
#include "common/log/Log.h"

namespace photosync {

namespace {

const common::Log kSyncViewsLog{"com.tamsor.TikloPhotos", "sync"};

// Folds all 16 bytes into a base-131 polynomial, with unsigned wraparound on overflow. Equal UUIDs
// hash alike, as the unordered containers below require.
struct UuidHash {
    std::size_t operator()(const common::Uuid& uuid) const {
        std::size_t hash = 0;
        for (std::uint8_t byte : uuid.bytes()) hash = hash * 131 + byte;
        return hash;
    }
};

std::optional<std::string> identifierOf(const std::optional<common::Uuid>& uuid) {
    if (!uuid) return std::nullopt;
    return platform::photos::assetLocalIdentifierWithUUID(uuid->string());
}

}  // namespace

std::optional<common::Uuid> uuidWithData(const std::optional<common::Bytes>& data) {
    // The size check also protects the copy below, which writes into a fixed array of 16 bytes.
    if (!data || data->size() != 16) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::copy(data->begin(), data->end(), bytes.begin());
    return common::Uuid(bytes);
}

common::Bytes uuidData(const common::Uuid& uuid) { return common::Bytes(uuid.bytes().begin(), uuid.bytes().end()); }

std::int64_t millisecondsFromDate(common::Date date) { return static_cast<std::int64_t>(std::llround(date.seconds * 1000.0)); }
// Dividing as a double keeps the fraction: 1500 ms becomes 1.5 s.
common::Date dateFromMilliseconds(std::int64_t milliseconds) { return common::Date{static_cast<double>(milliseconds) / 1000.0}; }

std::optional<common::Uuid> uuidAsUUID(const YPTOAsset& asset) { return uuidWithData(asset.uuid()); }
std::optional<common::Uuid> uuidAsUUID(const YPTOAssetCollection& collection) { return uuidWithData(collection.uuid()); }
std::optional<common::Uuid> uuidAsUUID(const YPTOCollectionTargetMapEntry& entry) { return uuidWithData(entry.uuid()); }
std::optional<common::Uuid> keyAssetUUIDAsUUID(const YPTOAssetCollection& collection) { return uuidWithData(collection.keyAssetUUID()); }
void setUuidAsUUID(YPTOAsset& asset, const common::Uuid& uuid) { asset.setUuid(uuidData(uuid)); }
void setUuidAsUUID(YPTOAssetCollection& collection, const common::Uuid& uuid) { collection.setUuid(uuidData(uuid)); }
void setUuidAsUUID(YPTOCollectionTargetMapEntry& entry, const common::Uuid& uuid) { entry.setUuid(uuidData(uuid)); }
void setKeyAssetUUIDAsUUID(YPTOAssetCollection& collection, const common::Uuid& uuid) { collection.setKeyAssetUUID(uuidData(uuid)); }

std::optional<common::Date> dateAsDate(const YPTOAsset& asset) {
    // Presence is tested apart from the value, because 0 milliseconds is a real date, the
    // reference date itself.
    if (!asset.hasDate()) return std::nullopt;
    return dateFromMilliseconds(asset.date());
}

void setDateAsDate(YPTOAsset& asset, std::optional<common::Date> date) {
    if (!date) {
        asset.setHasDate(false);
        return;
    }
    asset.setDate(millisecondsFromDate(*date));
}

std::optional<std::string> localIdentifier(const YPTOAsset& asset) { return identifierOf(uuidAsUUID(asset)); }
std::optional<std::string> localIdentifier(const YPTOAssetCollection& collection) { return identifierOf(uuidAsUUID(collection)); }
std::optional<std::string> localIdentifier(const YPTOCollectionTargetMapEntry& entry) { return identifierOf(uuidAsUUID(entry)); }

std::int32_t assetIndexAt(const YPTOAssetCollection& collection, std::size_t position) {
    // The position is unsigned, so a negative value converted by a caller becomes huge and raises
    // here too.
    if (position >= collection.assetIndexesCount())
        throw common::PlatformException("NSRangeException", "idx (" + std::to_string(position) + ") is out of range (" +
                                                                std::to_string(collection.assetIndexesCount()) + ")");
    return collection.assetIndexesAtIndex(position);
}

std::shared_ptr<YPTOAssetCollection> assetCollectionForCollectionIdentifier(const YPTOLibrary& library, std::string_view identifier) {
    if (!library.assetCollections()) return nullptr;
    for (const auto& collection : *library.assetCollections())
        if (localIdentifier(*collection) == identifier) return collection;
    return nullptr;
}

std::set<std::string> assetIdentifiersForCollectionIdentifier(const YPTOLibrary& library, std::string_view identifier) {
    std::set<std::string> identifiers;
    auto collection = assetCollectionForCollectionIdentifier(library, identifier);
    if (!collection) return identifiers;
    const std::size_t assets = library.assetsCount();
    for (std::size_t i = 0; i < collection->assetIndexesCount(); ++i) {
        const std::int32_t index = collection->assetIndexesAtIndex(i);
        if (index < 0 || static_cast<std::size_t>(index) >= assets) {
            kSyncViewsLog.error("Skipping asset index %d of album %{public}s: the library has %zu assets", index, std::string(identifier), assets);
            continue;
        }
        // The position is known to be in range here. An asset without a valid UUID is left out,
        // and the set merges assets listed more than once.
        if (auto id = localIdentifier(*library.assetsAtIndex(static_cast<std::size_t>(index)))) identifiers.insert(*id);
    }
    return identifiers;
}

std::shared_ptr<YPTOAsset> assetWithAsset(const platform::photos::Asset& asset) {
    auto message = std::make_shared<YPTOAsset>();
    // The UUID is parsed out of the local identifier, not taken from the asset's own uuid field.
    // If it doesn't parse, the message keeps no UUID and the comparison below passes over it.
    if (auto uuid = common::Uuid::parse(platform::photos::uuidFromLocalIdentifier(asset.localIdentifier))) setUuidAsUUID(*message, *uuid);
    setDateAsDate(*message, asset.modificationDate ? asset.modificationDate : asset.creationDate);
    return message;
}

std::shared_ptr<YPTOLibrary> libraryWithFetchResult(const platform::photos::FetchResult<platform::photos::Asset>& result) {
    auto library = std::make_shared<YPTOLibrary>();
    std::vector<std::shared_ptr<YPTOAsset>> assets;
    assets.reserve(result.count());
    for (const auto& asset : result) assets.push_back(assetWithAsset(*asset));
    // An empty fetch leaves the asset list unset, so readers must check assets() before going
    // through it, as mapByUuid does.
    if (!assets.empty()) library->setAssets(std::move(assets));
    return library;
}

std::shared_ptr<YPTOLibrary> libraryWithSyncableCollections(const std::vector<SyncableCollection>& collections) {
    auto library = std::make_shared<YPTOLibrary>();
    // Maps an asset's local identifier to its position in the library's asset list, shared by all
    // albums of this call.
    std::unordered_map<std::string, std::int32_t> indexes;
    std::set<std::string> albumsTaken;
    for (const SyncableCollection& syncable : collections) {
        if (!syncable.assetCollection || !syncable.fetchResult) continue;
        // Comes after the check for a fetch result, so a collection without one doesn't use up its
        // album's place. A repeated album is skipped whole: its later fetch adds neither indexes
        // nor assets.
        if (!albumsTaken.insert(syncable.assetCollection->localIdentifier).second) continue;
        auto album = std::make_shared<YPTOAssetCollection>();
        if (auto uuid = common::Uuid::parse(platform::photos::uuidFromLocalIdentifier(syncable.assetCollection->localIdentifier)))
            setUuidAsUUID(*album, *uuid);
        album->setTitle(syncable.assetCollection->title);
        album->setSubtitle(syncable.subtitle);
        for (const auto& asset : *syncable.fetchResult) {
            // The count before adding is the position a new asset will get; emplace keeps the
            // earlier index if the asset is known. For fetches [a, b] and [b, c], a and b get 0
            // and 1, then b is offered 2 but keeps 1, and c takes 2, so the second album holds 1
            // and 2.
            const auto candidate = static_cast<std::int32_t>(library->assetsCount());
            auto [it, added] = indexes.emplace(asset->localIdentifier, candidate);
            if (added) library->addAssets(assetWithAsset(*asset));
            album->addAssetIndexes(it->second);
        }
        if (syncable.keyAssetUUID) setKeyAssetUUIDAsUUID(*album, *syncable.keyAssetUUID);
        library->addAssetCollections(std::move(album));
    }
    return library;
}

std::shared_ptr<YPTOCollectionTargetMap> targetMapWithSyncableCollections(const std::vector<SyncableCollection>& collections) {
    auto map = std::make_shared<YPTOCollectionTargetMap>();
    for (const SyncableCollection& syncable : collections) {
        // The same condition as in libraryWithSyncableCollections, so both skip the same
        // collections and an entry's album is present in a library built from the same input.
        if (!syncable.assetCollection || !syncable.fetchResult) continue;
        auto entry = std::make_shared<YPTOCollectionTargetMapEntry>();
        if (auto uuid = common::Uuid::parse(platform::photos::uuidFromLocalIdentifier(syncable.assetCollection->localIdentifier)))
            setUuidAsUUID(*entry, *uuid);
        entry->setCollectionTarget(syncable.collectionTarget);
        map->addCollectionTargetMapEntries(std::move(entry));
    }
    return map;
}

namespace {

// The last asset of each UUID, by UUID (assets without a valid one name nothing and are left
// out); held by the library the map was made from.
using AssetsByUuid = std::unordered_map<common::Uuid, const YPTOAsset*, UuidHash>;

// Guards the per-asset log lines, so that the dictionary of each asset is built only when debug
// logging is on.
bool verbose() { return kSyncViewsLog.enabled(common::log::Level::Debug); }

// A null library or an unset asset list gives an empty map.
AssetsByUuid mapByUuid(const YPTOLibrary* library, const char* title) {
    AssetsByUuid map;
    kSyncViewsLog.debug("%{public}s", title);
    if (!library || !library->assets()) return map;
    map.reserve(library->assets()->size());
    std::size_t index = 0;
    for (const auto& asset : *library->assets()) {
        auto uuid = uuidAsUUID(*asset);
        if (verbose()) kSyncViewsLog.debug("#%lu: %@ %@", index, uuid, asset->dictionaryRepresentation());
        // Advances for assets without a UUID too, so the logged number is the position in the
        // library's list.
        ++index;
        if (uuid) map.insert_or_assign(*uuid, asset.get());
    }
    return map;
}

}  // namespace

LibraryChanges::LibraryChanges(std::shared_ptr<const YPTOLibrary> master, std::shared_ptr<const YPTOLibrary> client)
    : master_(std::move(master)), client_(std::move(client)) {
    // Built from the members, since the parameters have been moved from by now. The maps hold raw
    // pointers, which stay valid because master_ and client_ own the assets.
    const AssetsByUuid masterAssets = mapByUuid(master_.get(), "Master assets:");
    const AssetsByUuid clientAssets = mapByUuid(client_.get(), "Client assets:");
    kSyncViewsLog.debug("Deleted assets:");
    if (client_ && client_->assets())
        for (const auto& asset : *client_->assets()) {
            auto uuid = uuidAsUUID(*asset);
            // Only the presence of the UUID in the master matters here, not dates. Repeats are not
            // merged: a UUID the client lists twice and the master lacks appears twice.
            if (!uuid || masterAssets.count(*uuid)) continue;
            if (verbose()) kSyncViewsLog.debug("%@ %@", uuid, asset->dictionaryRepresentation());
            deleted_.push_back(asset);
        }
    kSyncViewsLog.debug("Updated assets:");
    // The phone may list a UUID more than once; each is one change, as its file comes once.
    std::unordered_set<common::Uuid, UuidHash> listed;
    if (master_ && master_->assets())
        for (const auto& asset : *master_->assets()) {
            auto uuid = uuidAsUUID(*asset);
            if (!uuid || listed.count(*uuid)) continue;
            if (auto held = clientAssets.find(*uuid); held != clientAssets.end()) {
                auto clientDate = dateAsDate(*held->second), masterDate = dateAsDate(*asset);
                // A held asset is an update only if both dates exist and the client's is strictly
                // earlier: 9 against 10 is, 10 against 10 is not. An asset the client doesn't hold
                // skips this test and is always listed.
                if (!clientDate || !masterDate || !(*clientDate < *masterDate)) continue;
            }
            if (verbose()) kSyncViewsLog.debug("%@ %@", uuid, asset->dictionaryRepresentation());
            updated_.push_back(asset);
            // Recorded only once the asset is listed, so an up-to-date copy doesn't hide a newer
            // one after it: with the client at 10 and master copies at 10 and 12, the second is
            // listed.
            listed.insert(*uuid);
        }
}

LibraryChanges changesFromLibrary(std::shared_ptr<const YPTOLibrary> master, std::shared_ptr<const YPTOLibrary> client) {
    return LibraryChanges(std::move(master), std::move(client));
}

}  // namespace photosync
