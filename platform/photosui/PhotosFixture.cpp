/*
 * Writes the feed records that LibraryState::apply reads, one for each call, so a change reaches
 * the library only by way of the feed. The keys here and in apply must match, and a failed append
 * comes back to the caller as the result.
 */
#include "platform/photosui/PhotosFixture.h"

#include "platform/simfeed/Feed.h"

namespace platform::photosui {

namespace {

common::Value assetsValue(const std::vector<Asset>& assets) {
    common::Array list;
    for (const Asset& a : assets) list.push_back(a.toValue());
    return common::Value(std::move(list));
}

}  // namespace

common::Result<void> PhotosFixture::setSyncedAlbum(const std::vector<Asset>& photos, std::optional<std::size_t> loaded) {
    common::Value record(common::Dictionary{{"SyncedAlbum", assetsValue(photos)}});
    // Left out when no count is given, since apply then counts every photo it could read as
    // loaded.
    if (loaded) record.set("Loaded", common::Value::int64(static_cast<std::int64_t>(*loaded)));
    return simfeed::append(kLibraryFeed, record);
}

common::Result<void> PhotosFixture::setMemories(const std::vector<MemoryCollectionRecord>& memories) {
    common::Array list;
    for (const MemoryCollectionRecord& m : memories) list.push_back(m.toValue());
    return simfeed::append(kLibraryFeed, common::Value(common::Dictionary{{"Memories", common::Value(std::move(list))}}));
}

common::Result<void> PhotosFixture::setAssetCollection(const std::string& localIdentifier, const std::vector<Asset>& assets) {
    return simfeed::append(kLibraryFeed, common::Value(common::Dictionary{{"AssetCollection", localIdentifier}, {"Assets", assetsValue(assets)}}));
}

}  // namespace platform::photosui
