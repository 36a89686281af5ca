// The icon channel's messages: their encodings and the decoding cases the daemon and the phone
// rely on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "libs/messages/iconfetch/IconChannelMessages.msg.h"
#include "platform/pb/DataReader.h"
#include "platform/pb/tests/HexBytes.h"

namespace iconfetch {
namespace {

using pbtest::hexBytes;
using pbtest::hexString;

// Pins the exact bytes. A tag is the field number shifted left by 3 plus the wire type: 0x0A is
// field 1 with a length, 0x10 and 0x28 are fields 2 and 5 as varints.
TEST(IconChannelMessagesTest, EncodingsFollowTheFieldTables) {
    YRGPBResourceRequest typeOnly;
    typeOnly.setType(0);
    EXPECT_EQ(hexString(typeOnly.data()), "10 00");  // the type is written even when 0

    YRGPBResourceRequest icon;
    icon.setBundleID("a");
    icon.setType(1);
    icon.setIconVariant(5);
    EXPECT_EQ(hexString(icon.data()), "0A 01 61 10 01 28 05");

    YRGPBFullSyncRequest variants;
    variants.addIconVariants(5);
    variants.addIconVariants(7);
    EXPECT_EQ(hexString(variants.data()), "08 05 08 07");  // one field per element, not packed

    EXPECT_TRUE(YRGPBResourceResponse().data().empty());

    auto element = std::make_shared<YRGPBIcon>();
    element->setBundleID("b");
    element->setIconVariant(0);
    element->setData(common::Bytes{0xFF});
    YRGPBFullSyncResponse response;
    response.addIcons(element);
    // The outer length 08 covers 3 bytes of bundle ID, 2 of variant, written although it is 0, and
    // 3 of data.
    EXPECT_EQ(hexString(response.data()), "0A 08 0A 01 62 10 00 1A 01 FF");
}

TEST(IconChannelMessagesTest, RepeatedVariantsDecodePackedOrUnpackedInOrder) {
    // The same two values as two varint fields (tag 08), as one packed run (tag 0A, length 2), and
    // mixed. Both forms must append to one list for the order to stay 5, 7.
    for (const char* hex : {"08 05 08 07", "0A 02 05 07", "08 05 0A 01 07"}) {
        auto request = YRGPBFullSyncRequest::fromData(hexBytes(hex));
        ASSERT_TRUE(request) << hex;
        ASSERT_EQ(request->iconVariantsCount(), 2u) << hex;
        EXPECT_EQ(request->iconVariantsAtIndex(0), 5);
        EXPECT_EQ(request->iconVariantsAtIndex(1), 7);
    }
    auto request = YRGPBFullSyncRequest::fromData(hexBytes("08 05"));
    // Index 1 is the first one past a list of one; the text gives the index, then the count.
    try {
        request->iconVariantsAtIndex(1);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "idx (1) is out of range (1)");
    }
}

// Skipping an unknown field means consuming its value too: 48 2A is a tag and a varint, 4A 02 01
// 02 a tag, a length and two bytes, and decoding then resumes at 10 01.
TEST(IconChannelMessagesTest, UnknownFieldsAreSkippedAndTruncationFails) {
    // Field 9 (a varint and a length-delimited one) between the known fields.
    auto request = YRGPBResourceRequest::fromData(hexBytes("0A 01 61 48 2A 4A 02 01 02 10 01 28 03"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bundleID(), "a");
    EXPECT_EQ(request->type(), 1);
    EXPECT_EQ(request->iconVariant(), 3);
    EXPECT_FALSE(request->hasScreenScale());
    EXPECT_FALSE(request->hasProperties());

    auto empty = YRGPBResourceResponse::fromData({});
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->hasResource());

    // A length of 5 with one byte left, then two tags with no value after them.
    for (const char* truncated : {"0A 05 61", "28", "10"}) EXPECT_FALSE(YRGPBResourceRequest::fromData(hexBytes(truncated))) << truncated;
    for (const char* truncated : {"08", "0A 02 05"}) EXPECT_FALSE(YRGPBFullSyncRequest::fromData(hexBytes(truncated))) << truncated;
    // The outer field declares 8 bytes and only 7 follow.
    EXPECT_FALSE(YRGPBFullSyncResponse::fromData(hexBytes("0A 08 0A 01 62 10 00 1A 01")));
}

// A variant set to 0 and a variant not set make different messages, so isEqual compares presence
// as well as value. The dictionary likewise lists iconVariant 0 but has no key for the unset
// bundle ID.
TEST(IconChannelMessagesTest, EqualityComparesPresenceAndTheDictionaryShowsWhatIsPresent) {
    YRGPBResourceRequest flagged, unflagged;
    flagged.setType(1);
    unflagged.setType(1);
    flagged.setIconVariant(0);
    EXPECT_FALSE(flagged.isEqual(unflagged));
    unflagged.setIconVariant(0);
    EXPECT_TRUE(flagged.isEqual(unflagged));
    unflagged.setHasIconVariant(false);
    EXPECT_FALSE(flagged.isEqual(unflagged));

    const common::Value shown = flagged.dictionaryRepresentation();
    EXPECT_EQ(shown.int64At("type"), 1);
    EXPECT_EQ(shown.int64At("iconVariant"), 0);
    EXPECT_FALSE(shown.find("bundleID"));
    EXPECT_FALSE(YRGPBFullSyncResponse().dictionaryRepresentation().find("icons"));
}

}  // namespace
}  // namespace iconfetch
