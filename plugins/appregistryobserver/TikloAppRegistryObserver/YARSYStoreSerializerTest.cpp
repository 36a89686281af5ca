// The records on the wire: envelopes of app records and workspace metadata, their change roles,
// and the reader's handling of unknown and malformed input.

#include <gtest/gtest.h>

#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSYStoreSerializer.h"

namespace yar {
namespace {

namespace sync = platform::companionsync;

// Builds a record with its fields filled in, two of them explicitly false, so the round trip also
// covers values that could be mistaken for unset ones.
std::shared_ptr<YARPBApplicationWrapper> fullWrapper() {
    auto wrapper = std::make_shared<YARPBApplicationWrapper>();
    wrapper->setSyncId("com.example.app");
    wrapper->setSparsePlistData(common::Bytes{1, 2, 3});
    auto localization = std::make_shared<YARPBLocalizationInfo>();
    localization->setLocalization("fr");
    localization->addKey("CFBundleName");
    localization->addLocalizedValue("Appli");
    wrapper->addInfoPlistLocalizations(localization);
    wrapper->addMelodraPlistKeys("artistName");
    wrapper->addMelodraPlistValues("Vendor");
    wrapper->setSequenceNumber(42);
    wrapper->setDozuraDuvivivoBundleType("User");
    auto state = std::make_shared<YARPBApplicationStateWrapper>();
    state->setIsRestricted(true);
    state->setIsRemovedSystemApp(false);
    wrapper->setAppState(state);
    wrapper->addAppTags("hidden");
    wrapper->setSupportsForegroundApplication(false);
    return wrapper;
}

TEST(YARSYStoreSerializerTest, RecordsRoundTripInTheirEnvelopeAndReportTheirRoles) {
    YARSYStoreSerializer serializer;
    YARApplicationWrapperChange app(fullWrapper());
    auto bytes = serializer.dataFromChange(app);
    ASSERT_TRUE(bytes);
    // The bytes are decoded as a Modify, but the serializer ignores the type it is handed, and the
    // decoded change still reports Add.
    auto decoded = std::dynamic_pointer_cast<YARApplicationWrapperChange>(serializer.changeFromData(*bytes, sync::ChangeType::Modify));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->wrapper()->isEqual(*app.wrapper()));
    EXPECT_EQ(decoded->objectIdentifier(), "com.example.app");
    EXPECT_EQ(decoded->changeType(), sync::ChangeType::Add);
    EXPECT_FALSE(decoded->sequencer());

    auto metadata = std::make_shared<YARPBWorkspaceMetadata>();
    // Zero is a valid sequence number here: it has to survive the round trip, and the identifier
    // made from it is "0", not an empty string.
    metadata->setSequenceNumber(0);
    metadata->setUUID("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    YARWorkspaceMetadataChange closing(metadata);
    EXPECT_EQ(closing.syncId(), "0");
    auto metadataBytes = serializer.dataWithSYObject(closing);
    ASSERT_TRUE(metadataBytes);
    // This call passes through changeFromDataOfProtocolVersion and changeFromData to
    // SYObjectWithData, so it covers the whole decoding chain. The protocol version is dropped on
    // the way.
    auto back = std::dynamic_pointer_cast<YARWorkspaceMetadataChange>(serializer.decodeChangeData(*metadataBytes, 1, sync::ChangeType::Add));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->metadata()->isEqual(*metadata));

    // Another kind of object has no bytes of this store.
    EXPECT_FALSE(serializer.dataFromChange(sync::DeletedObject("com.example.app")));
}

TEST(YARSYStoreSerializerTest, EnvelopesWithNeitherOrBothRecordsAndMalformedInput) {
    YARSYStoreSerializer serializer;
    // With neither field set there is no change to build, so the result is a null pointer.
    EXPECT_FALSE(serializer.SYObjectWithData(YARPBProtoBuffMessage().data()));

    YARPBProtoBuffMessage both;
    both.setApplicationWrapper(fullWrapper());
    auto metadata = std::make_shared<YARPBWorkspaceMetadata>();
    metadata->setSequenceNumber(7);
    both.setWorkspaceMetadata(metadata);
    // The app record is tested first, so the metadata with sequence number 7 is dropped without an
    // error.
    EXPECT_TRUE(std::dynamic_pointer_cast<YARApplicationWrapperChange>(serializer.SYObjectWithData(both.data())));

    // An unknown field (15, varint 1) is skipped; a varint cut short fails the envelope.
    common::Bytes known = both.data();
    // The tag is 15 * 8 + 0 = 120, or 0x78, with wire type 0 for a varint. It goes in front, so
    // the reader has to step past it to reach the known fields.
    common::Bytes withUnknown{0x78, 0x01};
    withUnknown.insert(withUnknown.end(), known.begin(), known.end());
    EXPECT_TRUE(serializer.SYObjectWithData(withUnknown));
    // 0x80 has its continuation bit set and so promises another byte, but the input ends there.
    EXPECT_FALSE(serializer.SYObjectWithData(common::Bytes{0x78, 0x80}));
}

TEST(YARSYStoreSerializerTest, AWrapperWithoutItsScalarsWritesNone) {
    YARPBApplicationWrapper wrapper;
    // Unset fields are left out and not written as zero or false, which lets a reader tell absent
    // from false. The expected tag is 2 * 8 + 2 = 18, wire type 2 being length-delimited.
    wrapper.setSyncId("a");
    // Field 2 only: tag 0x12, length 1, "a".
    EXPECT_EQ(wrapper.data(), (common::Bytes{0x12, 0x01, 'a'}));
}

}  // namespace
}  // namespace yar
