/*
 * Exercises the photo sync message views in three stages: single-field conversions and wire bytes,
 * lookups and comparison on hand-made libraries, then the builders that turn photo library objects
 * into messages. The free helpers make assets told apart by one small number, so a list of results
 * can be compared as a list of bytes. The fixture adds a snapshot behind the fetch results that
 * the builder tests consume. The last test also encodes the built library and target map inside
 * one request and reads them back.
 */
#include <gtest/gtest.h>

#include "common/core/Exception.h"
#include "libs/messages/photos/PhotoSyncViews.h"
#include "platform/pb/DataWriter.h"

namespace photosync {
namespace {

using platform::photos::Asset;
using platform::photos::AssetCollection;
using platform::photos::FetchResult;
using platform::photos::Snapshot;

// The number goes in the last byte, which is the one lastBytes reads back; the first byte is the
// same 0xA0 for all. Two calls with one number give equal UUIDs, which is how the tests make
// duplicates.
common::Uuid uuidNumbered(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    bytes[0] = 0xA0;
    return common::Uuid(bytes);
}

// Passing no seconds leaves the date absent, which is different from a date of 0.
std::shared_ptr<YPTOAsset> messageAsset(std::uint8_t n, std::optional<double> seconds) {
    auto asset = std::make_shared<YPTOAsset>();
    setUuidAsUUID(*asset, uuidNumbered(n));
    if (seconds) setDateAsDate(*asset, common::Date{*seconds});
    return asset;
}

// Keeps the given order, so an asset's position in the argument is the index an album uses to
// refer to it.
std::shared_ptr<YPTOLibrary> libraryOf(std::vector<std::shared_ptr<YPTOAsset>> assets) {
    auto library = std::make_shared<YPTOLibrary>();
    for (auto& asset : assets) library->addAssets(asset);
    return library;
}

// Dereferences the UUID without a check, so each asset passed in must carry a valid one. Order and
// repeats are kept, which lets the callers check both.
std::vector<std::uint8_t> lastBytes(const std::vector<std::shared_ptr<YPTOAsset>>& assets) {
    std::vector<std::uint8_t> numbers;
    for (const auto& asset : assets) numbers.push_back(uuidAsUUID(*asset)->bytes()[15]);
    return numbers;
}

TEST(PhotoSyncMessagesTest, DatesAndUUIDsTravelAsMillisecondsAndSixteenBytes) {
    YPTOAsset asset;
    EXPECT_FALSE(dateAsDate(asset));
    asset.setDate(1500);
    EXPECT_EQ(dateAsDate(asset), common::Date{1.5});
    struct Case {
        double seconds;
        std::int64_t milliseconds;
    };
    // Halves round away from zero on both sides: 0.0015 s is 1.5 ms and becomes 2, -0.0015 s
    // becomes -2, while 0.0004 s is 0.4 ms and becomes 0.
    for (const Case& c : {Case{0.0015, 2}, Case{0.0004, 0}, Case{-0.0015, -2}, Case{-2.0, -2000}, Case{1.25, 1250}}) {
        setDateAsDate(asset, common::Date{c.seconds});
        EXPECT_EQ(asset.date(), c.milliseconds) << c.seconds;
    }
    setDateAsDate(asset, std::nullopt);
    EXPECT_FALSE(asset.hasDate());
    EXPECT_TRUE(asset.data().empty());  // an absent date is not sent

    // One byte short of a UUID: the field is present, yet it reads as no UUID and therefore gives
    // no identifier either.
    asset.setUuid(common::Bytes(15, 1));
    EXPECT_FALSE(uuidAsUUID(asset));
    EXPECT_FALSE(localIdentifier(asset));
    setUuidAsUUID(asset, uuidNumbered(7));
    EXPECT_EQ(uuidAsUUID(asset), uuidNumbered(7));
    EXPECT_EQ(localIdentifier(asset), uuidNumbered(7).string() + "/L0/001");
    YPTOCollectionTargetMapEntry entry;
    setUuidAsUUID(entry, uuidNumbered(7));
    EXPECT_EQ(localIdentifier(entry), localIdentifier(asset));  // albums and entries name alike
}

TEST(PhotoSyncMessagesTest, AlbumIndexesAreWrittenOneRecordEachAndReadPackedOrNot) {
    YPTOAssetCollection album;
    for (int i : {0, 1, 2}) album.addAssetIndexes(i);
    const common::Bytes unpacked = album.data();
    // 0x10 is the protobuf tag of field 2 as a varint (2 << 3 | 0), repeated before each value.
    // Index 0 is written too, since dropping it would shift the later positions.
    EXPECT_EQ(unpacked, (common::Bytes{0x10, 0, 0x10, 1, 0x10, 2}));
    // The same field as one length-delimited record: tag 0x12 (2 << 3 | 2), a length of 3, then
    // the three values.
    const common::Bytes packed{0x12, 3, 0, 1, 2};
    for (const auto& bytes : {unpacked, packed}) {
        auto read = YPTOAssetCollection::fromData(bytes);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->assetIndexesCount(), 3u);
        EXPECT_EQ(read->assetIndexesAtIndex(2), 2);
        EXPECT_TRUE(read->isEqual(album));
    }
    try {
        // Position 3 is the first one past the end of three indexes, so it checks the boundary
        // itself.
        assetIndexAt(album, 3);
        FAIL() << "no range exception";
    } catch (const common::PlatformException& exception) {
        EXPECT_EQ(exception.reason(), "idx (3) is out of range (3)");
    }

    // An unknown field 9 is skipped and the rest kept.
    auto library = libraryOf({messageAsset(1, 10)});
    library->addAssetCollections(std::make_shared<YPTOAssetCollection>());
    common::Bytes bytes = library->data();
    // 0x4A is field 9 with wire type 2 (9 << 3 | 2), followed by the length 2 and two payload
    // bytes; the reader can use that length to step over the field.
    for (std::uint8_t b : {std::uint8_t{0x4A}, std::uint8_t{2}, std::uint8_t{'h'}, std::uint8_t{'i'}}) bytes.push_back(b);
    auto read = YPTOLibrary::fromData(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->assetsCount(), 1u);
    EXPECT_EQ(read->assetCollectionsCount(), 1u);
}

TEST(PhotoSyncMessagesTest, AlbumLookupsTakeTheFirstAlbumAndSkipIndexesOutsideTheAssets) {
    auto library = libraryOf({messageAsset(1, 1), messageAsset(2, 2), messageAsset(3, 3)});
    auto first = std::make_shared<YPTOAssetCollection>();
    setUuidAsUUID(*first, uuidNumbered(50));
    first->setTitle("first");
    // With three assets, 3 is just past the end and -1 is negative, so both are skipped. The
    // repeated 2 collapses in the returned set, leaving the identifiers of assets 1 and 3.
    for (int i : {0, 2, 3, -1, 2}) first->addAssetIndexes(i);
    auto second = std::make_shared<YPTOAssetCollection>();
    setUuidAsUUID(*second, uuidNumbered(50));
    // Shares the first album's UUID but points at asset 2; merging the two albums would bring that
    // asset into the result and fail the test.
    second->addAssetIndexes(1);
    library->addAssetCollections(first);
    library->addAssetCollections(second);

    const std::string album = *localIdentifier(*first);
    EXPECT_EQ(assetCollectionForCollectionIdentifier(*library, album), first);
    EXPECT_EQ(assetIdentifiersForCollectionIdentifier(*library, album),
              (std::set<std::string>{*localIdentifier(*library->assetsAtIndex(0)), *localIdentifier(*library->assetsAtIndex(2))}));
    EXPECT_TRUE(assetIdentifiersForCollectionIdentifier(*library, "none").empty());
    EXPECT_FALSE(assetCollectionForCollectionIdentifier(*library, "none"));
}

TEST(PhotoSyncMessagesTest, ChangesFromLibraryByUUIDAndDate) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<YPTOAsset>> master, client;
        std::vector<std::uint8_t> deleted, updated;
    };
    // The expected lists are ordered: deletions follow the client's list and updates the master's,
    // hence {2, 1} for the empty client. With client copies dated 20 and then 5, the later 5 is
    // what counts, and 5 < 10 makes the asset an update; keeping the first copy would give none.
    const std::vector<Case> cases = {
        {"same dates", {messageAsset(1, 10)}, {messageAsset(1, 10)}, {}, {}},
        {"older on the client", {messageAsset(1, 10)}, {messageAsset(1, 9)}, {}, {1}},
        {"newer on the client", {messageAsset(1, 10)}, {messageAsset(1, 11)}, {}, {}},
        {"client without a date", {messageAsset(1, 10)}, {messageAsset(1, std::nullopt)}, {}, {}},
        {"missing and extra", {messageAsset(1, 1), messageAsset(2, 2)}, {messageAsset(3, 3), messageAsset(1, 1)}, {3}, {2}},
        {"the later of two client copies decides", {messageAsset(1, 10)}, {messageAsset(1, 20), messageAsset(1, 5)}, {}, {1}},
        {"empty client", {messageAsset(2, 2), messageAsset(1, 1)}, {}, {}, {2, 1}},
        {"a UUID the phone repeats is one change", {messageAsset(1, 10), messageAsset(2, 2), messageAsset(1, 10)}, {}, {}, {1, 2}},
        {"a repeat newer than the client is one change", {messageAsset(1, 10), messageAsset(1, 12)}, {messageAsset(1, 5)}, {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto changes = changesFromLibrary(libraryOf(c.master), libraryOf(c.client));
        EXPECT_EQ(lastBytes(changes.deletedAssets()), c.deleted);
        EXPECT_EQ(lastBytes(changes.updatedAssets()), c.updated);
    }
    // Assets without a valid UUID name nothing and count neither way.
    auto nameless = std::make_shared<YPTOAsset>();
    auto changes = changesFromLibrary(libraryOf({nameless}), libraryOf({std::make_shared<YPTOAsset>()}));
    EXPECT_TRUE(changes.deletedAssets().empty());
    EXPECT_TRUE(changes.updatedAssets().empty());
}

class PhotoSyncBuildersTest : public ::testing::Test {
protected:
    // Registers the asset in the shared snapshot as well as returning it. Either date may be left
    // out to reach the fallbacks of the message builder.
    std::shared_ptr<const Asset> asset(std::uint8_t n, std::optional<double> modified, std::optional<double> created) {
        auto a = std::make_shared<Asset>();
        a->objectID = n;
        a->uuid = uuidNumbered(n);
        a->localIdentifier = platform::photos::assetLocalIdentifierWithUUID(a->uuid.string());
        if (modified) a->modificationDate = common::Date{*modified};
        if (created) a->creationDate = common::Date{*created};
        snapshot->assets.push_back(a);
        return a;
    }
    // The album gets a collection identifier, not an asset one, so the builders have to extract
    // the UUID from that form. It is not added to the snapshot.
    std::shared_ptr<const AssetCollection> album(std::uint8_t n, std::string title) {
        auto album = std::make_shared<AssetCollection>();
        album->uuid = uuidNumbered(n);
        album->localIdentifier = platform::photos::collectionLocalIdentifierWithUUID(album->uuid.string());
        album->title = std::move(title);
        return album;
    }
    // The query ignores the snapshot it is handed and returns the captured list, so each test
    // decides the exact contents and order of a fetch.
    FetchResult<Asset> fetch(std::vector<std::shared_ptr<const Asset>> assets) {
        return FetchResult<Asset>(snapshot, [assets](const Snapshot&) { return assets; });
    }
    std::shared_ptr<Snapshot> snapshot = std::make_shared<Snapshot>();
};

TEST_F(PhotoSyncBuildersTest, TheWristsLibraryHasOneEntryPerAssetWithItsModificationOrCreationDate) {
    // One asset for each date source: a has both dates and takes the modification date 5, b falls
    // back to its creation date 3, and c has neither and stays undated.
    auto a = asset(1, 5, 1), b = asset(2, std::nullopt, 3), c = asset(3, std::nullopt, std::nullopt);
    auto library = libraryWithFetchResult(fetch({a, b, c}));
    ASSERT_EQ(library->assetsCount(), 3u);
    EXPECT_EQ(dateAsDate(*library->assetsAtIndex(0)), common::Date{5});
    EXPECT_EQ(dateAsDate(*library->assetsAtIndex(1)), common::Date{3});
    EXPECT_FALSE(dateAsDate(*library->assetsAtIndex(2)));
    EXPECT_EQ(uuidAsUUID(*library->assetsAtIndex(2)), c->uuid);
    EXPECT_EQ(library->assetCollectionsCount(), 0u);
}

TEST_F(PhotoSyncBuildersTest, ThePhonesLibraryHoldsEachAlbumAndAssetOnceAndTheMapEveryCollection) {
    auto a = asset(1, 1, 1), b = asset(2, 2, 2), c = asset(3, 3, 3);
    auto holiday = album(40, "Holiday"), pets = album(41, "Pets");
    // The fetches overlap on b, and Holiday appears twice. The library should end up with three
    // assets and two albums, while the map gets three entries because only the collection without
    // a fetch is dropped.
    const std::vector<SyncableCollection> collections = {
        {holiday, fetch({a, b}), uuidNumbered(2), 1, "sub"},
        {pets, fetch({b, c}), std::nullopt, 2, ""},
        {holiday, fetch({a}), std::nullopt, 3, ""},  // the same album for another target
        {album(42, "No fetch"), std::nullopt, std::nullopt, 4, ""},
    };
    auto library = libraryWithSyncableCollections(collections);
    ASSERT_EQ(library->assetsCount(), 3u);
    ASSERT_EQ(library->assetCollectionsCount(), 2u);
    const auto& first = *library->assetCollectionsAtIndex(0);
    EXPECT_EQ(first.title(), "Holiday");
    EXPECT_EQ(first.subtitle(), "sub");
    EXPECT_EQ(keyAssetUUIDAsUUID(first), uuidNumbered(2));
    // The album's message identifier has the asset form, although the source album was given a
    // collection identifier; lookups in the library must use this form.
    EXPECT_EQ(localIdentifier(first), platform::photos::assetLocalIdentifierWithUUID(uuidNumbered(40).string()));
    const auto& second = *library->assetCollectionsAtIndex(1);
    EXPECT_EQ(second.assetIndexesCount(), 2u);
    EXPECT_EQ(second.assetIndexesAtIndex(0), 1);  // b keeps the index the first album gave it
    EXPECT_EQ(second.assetIndexesAtIndex(1), 2);
    EXPECT_FALSE(keyAssetUUIDAsUUID(second));

    auto map = targetMapWithSyncableCollections(collections);
    ASSERT_EQ(map->collectionTargetMapEntriesCount(), 3u);
    // The third entry carries the target of the repeated Holiday, showing that it was not folded
    // into the first.
    EXPECT_EQ(map->collectionTargetMapEntriesAtIndex(2)->collectionTarget(), 3);
    EXPECT_EQ(localIdentifier(*map->collectionTargetMapEntriesAtIndex(2)), localIdentifier(first));

    auto request = std::make_shared<YPTOSyncRequest>();
    request->setLibrary(library);
    request->setCollectionTargetMap(map);
    auto read = YPTOSyncRequest::fromData(request->data());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqual(*request));
}

}  // namespace
}  // namespace photosync
