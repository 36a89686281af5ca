/*
 * Checks the legacy photo messages together with the helpers that present them as UUIDs, dates and
 * dictionaries. The tests rest on two conventions: UUIDs form one run of bytes, 16 to each, and
 * dates are signed milliseconds in a list matched to the UUIDs by position. Some wire input is
 * built by hand, so decoding is checked against fixed bytes and not only against the encoder.
 */
#include <gtest/gtest.h>

#include "common/core/Exception.h"
#include "libs/messages/photos/LegacyPhotoSyncViews.h"
#include "libs/messages/photos/PhotoSyncViews.h"

namespace photosync {
namespace {

common::Uuid legacyUuid(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return common::Uuid(bytes);
}

common::Bytes fixed64Bytes(std::int64_t value) {
    common::Bytes bytes;
    // Low byte first, as fixed 64-bit fields go on the wire. The cast to unsigned makes the shifts
    // plain bit moves for negative dates: -2 gives FE and then seven FF.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    return bytes;
}

// The two views differ on an empty list: the helper returns nothing, while the dictionary keeps
// "modificationDate" as an empty array.
TEST(LegacyPhotoSyncMessagesTest, AnEmptyFullSyncHasNoUUIDsNoDatesAndAnEmptyDateList) {
    YPTOLegacyFullSync sync;
    EXPECT_TRUE(assetUUIDArray(sync).empty());
    EXPECT_FALSE(modificationDatesAsDates(sync));
    const common::Value dictionary = sync.dictionaryRepresentation();
    ASSERT_TRUE(dictionary.arrayAt("modificationDate"));
    EXPECT_TRUE(dictionary.arrayAt("modificationDate")->empty());
    EXPECT_FALSE(dictionary.contains("uuids"));
}

TEST(LegacyPhotoSyncMessagesTest, UUIDRunsDatesAndInvalidation) {
    YPTOLegacyFullSync sync;
    // 40 / 16 is 2; the last 8 bytes do not make a UUID and are left out.
    sync.setUuids(common::Bytes(40, 7));
    EXPECT_EQ(assetsCount(sync), 2u);
    EXPECT_EQ(assetUUIDArray(sync).size(), 2u);

    setAssetUUIDArray(sync, {legacyUuid(1), legacyUuid(2), legacyUuid(3), legacyUuid(4)});
    setModificationDatesAsDates(sync, {common::Date{1.25}, common::Date{-2}});
    EXPECT_EQ(modificationDateAt(sync, 0), 1250);
    EXPECT_EQ(modificationDateAt(sync, 1), -2000);
    EXPECT_EQ((*modificationDatesAsDates(sync))[0], common::Date{1.25});
    invalidateDateForAssetWithUUID(sync, legacyUuid(4));  // position 3, only 2 dates
    invalidateDateForAssetWithUUID(sync, legacyUuid(9));
    EXPECT_EQ(modificationDateAt(sync, 1), -2000);
    // Found at position 1, whose date goes from -2000 to 0 while the list keeps its length of 2.
    invalidateDateForAssetWithUUID(sync, legacyUuid(2));
    EXPECT_EQ(modificationDateAt(sync, 1), 0);
    try {
        modificationDateAt(sync, 2);
        FAIL() << "no range exception";
    } catch (const common::PlatformException& exception) {
        EXPECT_EQ(exception.reason(), "idx (2) is out of range (2)");
    }
}

TEST(LegacyPhotoSyncMessagesTest, DatesAreWrittenPackedAndReadPackedOrOnePerRecord) {
    YPTOLegacyFullSync sync;
    for (std::int64_t date : {1, -2, 300}) sync.addModificationDate(date);
    const common::Bytes written = sync.data();
    // 0x12 is field 2 with a length, and 24 is three dates of 8 bytes; 0x11 below is the same
    // field as a single 64-bit value.
    common::Bytes packed{0x12, 24};
    common::Bytes separate;
    for (std::int64_t date : {1, -2, 300}) {
        const common::Bytes value = fixed64Bytes(date);
        packed.insert(packed.end(), value.begin(), value.end());
        separate.push_back(0x11);
        separate.insert(separate.end(), value.begin(), value.end());
    }
    EXPECT_EQ(written, packed);
    for (const auto& bytes : {packed, separate}) {
        auto read = YPTOLegacyFullSync::fromData(bytes);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->isEqual(sync));
    }
    common::Bytes ragged{0x12, 12};
    ragged.resize(14, 1);  // 12 bytes: not whole 8-byte values
    EXPECT_FALSE(YPTOLegacyFullSync::fromData(ragged));
    EXPECT_EQ(lastSyncHash(sync).size(), 16u);
    // The hash is taken over the message encoded again, so the form in which the dates arrived
    // does not matter.
    EXPECT_EQ(lastSyncHash(sync), lastSyncHash(*YPTOLegacyFullSync::fromData(separate)));
}

TEST(LegacyPhotoSyncMessagesTest, DefaultsDatesAndMetadataOfAssets) {
    YPTOLegacyAssetRequest request;
    // An unset flag reads as true and an unset scale as 1; once set, the stored value wins, even
    // when it is false.
    EXPECT_TRUE(includeRepresentationOf(request));
    request.setIncludeRepresentation(false);
    EXPECT_FALSE(includeRepresentationOf(request));
    YPTOLegacyAssetRepresentation representation;
    EXPECT_FLOAT_EQ(scaleOf(representation), 1.0f);
    representation.setScale(2.0f);
    EXPECT_FLOAT_EQ(scaleOf(representation), 2.0f);

    YPTOLegacyAsset asset;
    EXPECT_FALSE(creationDateAsDate(asset));
    setCreationDateAsDate(asset, common::Date{1.25});
    setModificationDateAsDate(asset, common::Date{-2});
    EXPECT_EQ(asset.creationDate(), 1250);
    EXPECT_EQ(modificationDateAsDate(asset), common::Date{-2});
    setModificationDateAsDate(asset, std::nullopt);
    EXPECT_FALSE(asset.hasModificationDate());

    EXPECT_FALSE(metadataDictionary(asset));
    setMetadataDictionary(asset, common::Dictionary{{"k", common::Value("v")}});
    auto metadata = metadataDictionary(asset);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(*common::Value(*metadata).stringAt("k"), "v");
    // These bytes are no property list, so decoding fails and the helper returns nothing instead
    // of throwing.
    asset.setMetadata(common::Bytes{1, 2, 3});
    EXPECT_FALSE(metadataDictionary(asset));

    // A field 1 on the wire is not one of the asset's and is skipped.
    auto read = YPTOLegacyAsset::fromData(common::Bytes{0x08, 5, 0x10, 3});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->index(), 3);
}

}  // namespace
}  // namespace photosync
