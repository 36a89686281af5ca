// The messages helper's paired-device messages: the decoding cases the daemon relies on and
// the presence rules of their scalar fields.

#include <gtest/gtest.h>

#include "libs/messages/tiklomessages/TikloMessagesProto.msg.h"
#include "platform/pb/tests/HexBytes.h"

namespace tiklomessages {
namespace {

using pbtest::hexBytes;
using pbtest::hexString;

TEST(TikloMessagesProtoTest, TheSaltDecodesFromEmptyRepeatedAndUnknownFieldInputs) {
    struct Case {
        const char* hex;
        std::optional<common::Bytes> salt;
    };
    // Each row pairs wire bytes with the salt expected after decoding. 0A is field 1 with a length
    // prefix, so "0A 02 01 02" carries the bytes 01 02. A nullopt row expects the field to be
    // absent, which the last row keeps apart from present with length zero.
    const Case cases[] = {
        {"", std::nullopt},
        {"0A 02 01 02", common::Bytes{1, 2}},
        {"0A 01 01 0A 01 09", common::Bytes{9}},     // the last of a repeated field
        {"38 05 0A 01 07", common::Bytes{7}},        // field 7 is skipped
        {"0A 00", common::Bytes{}},                  // an empty salt is a salt
    };
    for (const Case& c : cases) {
        auto message = TikloMessagesProtoSyncDeviceSalt::fromData(hexBytes(c.hex));
        ASSERT_TRUE(message) << c.hex;
        EXPECT_EQ(message->hasDeviceSalt(), c.salt.has_value()) << c.hex;
        if (c.salt) {
            EXPECT_EQ(message->deviceSalt(), *c.salt) << c.hex;
        }
    }
    // The length byte promises 5 bytes but only 1 follows, so decoding must give no message rather
    // than a shortened salt.
    EXPECT_FALSE(TikloMessagesProtoSyncDeviceSalt::fromData(hexBytes("0A 05 01")));  // cut short
}

TEST(TikloMessagesProtoTest, ScalarPresenceDecidesEncodingEqualityAndMerging) {
    TikloMessagesProtoChatMuteDidChange mute;
    EXPECT_TRUE(mute.data().empty());
    // Setting a field marks it present even at zero, so it is still written: 11 is field 2 as a
    // fixed 64-bit value, then come the eight zero bytes of the double.
    mute.setUnmuteTime(0.0);
    EXPECT_TRUE(mute.hasUnmuteTime());
    EXPECT_EQ(hexString(mute.data()), "11 00 00 00 00 00 00 00 00");

    // A code set to 0 must not compare equal to one never set, and -1 must keep its sign through a
    // round trip.
    TikloMessagesProtoDidFetchCurrentLocation withCode, withoutCode;
    withCode.setErrorCode(0);
    EXPECT_FALSE(withCode == withoutCode);
    withCode.setErrorCode(-1);
    auto negative = TikloMessagesProtoDidFetchCurrentLocation::fromData(withCode.data());
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->errorCode(), -1);

    // Merging takes over only what the source has set, so the new domain replaces the old one
    // while the coordinates stay.
    TikloMessagesProtoDidFetchCurrentLocation target;
    target.setLocationLatitude(1.5);
    target.setLocationLongitude(2.5);
    target.setErrorDomain("old");
    TikloMessagesProtoDidFetchCurrentLocation source;
    source.setErrorDomain("new");
    target.mergeFrom(source);
    EXPECT_EQ(target.locationLatitude(), 1.5);
    EXPECT_EQ(target.locationLongitude(), 2.5);
    EXPECT_EQ(target.errorDomain(), "new");

    EXPECT_TRUE(TikloMessagesProtoRemoveDynamicDictionaries().data().empty());
    EXPECT_TRUE(TikloMessagesProtoFetchCurrentLocation() == TikloMessagesProtoFetchCurrentLocation());
}

}  // namespace
}  // namespace tiklomessages
