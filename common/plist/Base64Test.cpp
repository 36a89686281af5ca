/*
 * Checks the codec in both directions on known pairs, then the decoder's tolerance and its
 * refusals.
 */
#include <gtest/gtest.h>

#include "common/plist/Base64.h"

namespace common::plist {
namespace {

TEST(PlistBase64Test, EncodesAndDecodes) {
    struct Case {
        Bytes bytes;
        const char* text;
    };
    // The lengths cover every remainder modulo three, and the last case yields both '+' and '/'.
    const Case cases[] = {
        {{}, ""}, {{0xff}, "/w=="}, {{0, 1}, "AAE="}, {{0, 1, 2}, "AAEC"}, {{0xfb, 0xff, 0xbf, 0x41}, "+/+/QQ=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
}

TEST(PlistBase64Test, DecodingSkipsWhitespaceAndRefusesTheRest) {
    EXPECT_EQ(base64Decode(" AA\n\tEC "), (Bytes{0, 1, 2}));
    EXPECT_EQ(base64Decode("AAE"), (Bytes{0, 1})) << "padding is optional";
    // Covers a dangling character, padding too early, and data after padding.
    for (const char* bad : {"A", "AAAAA", "A===", "AA=A", "AA==AA==", "AA*A", "=AAA"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(base64Decode(bad), std::nullopt);
    }
}

}  // namespace
}  // namespace common::plist
