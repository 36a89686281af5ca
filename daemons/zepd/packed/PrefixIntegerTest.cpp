/*
 * Checks the prefix integer coder against fixed byte strings, in both directions where the value
 * fits the format. The cases sit on the edges where the encoding gains a byte, and the failure
 * cases separate input that ends too early from input that never ends its continuation.
 */
#include "daemons/zepd/packed/PrefixInteger.h"

#include <gtest/gtest.h>

#include "daemons/zepd/TestSupport.h"

namespace zepnpack {
namespace {

using zepd::testing::hex;

TEST(PrefixIntegerTest, EncodesAndDecodesTheBoundaries) {
    struct Case {
        std::uint8_t flags;
        int prefixBits;
        std::uint64_t value;
        common::Bytes encoded;
    };
    // The bytes follow from subtracting the mask. For 1024 with 4 bits, 1024 - 15 = 1009; its low
    // seven bits are 0x71, sent as f1 with the "more" bit, and 1009 >> 7 = 7 ends the number.
    const Case cases[] = {
        {0x00, 8, 254, hex("fe")},
        {0x00, 8, 255, hex("ff00")},
        {0x00, 8, 382, hex("ff7f")},
        {0x00, 8, 383, hex("ff8001")},
        {0x10, 4, 14, hex("1e")},    // literal key of 15 bytes
        {0x10, 4, 15, hex("1f00")},  // literal key of 16 bytes
        {0x40, 5, 31, hex("5f00")},
        {0xC0, 4, 1024, hex("cff107")},
        {0x00, 6, 0, hex("00")},
        {0x00, 8, UINT64_MAX, hex("ff80feffffffffffffff01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        common::Bytes out;
        encodePrefixInteger(out, c.flags, c.value, c.prefixBits);
        EXPECT_EQ(out, c.encoded);
        // The first byte is passed separately, so the cursor starts after it and is empty for
        // one-byte encodings.
        Cursor cursor(out.data() + 1, out.size() - 1);
        std::uint64_t value = 0;
        ASSERT_EQ(decodePrefixInteger(cursor, out[0], c.prefixBits, value), PrefixRead::Ok);
        EXPECT_EQ(value, c.value);
        EXPECT_TRUE(cursor.atEnd());
        // The length function assumes a mask of 255, so it is compared for 8-bit prefixes only.
        if (c.prefixBits == 8) {
            EXPECT_EQ(getPrefixIntegerLength(c.value), out.size());
        }
    }
}

TEST(PrefixIntegerTest, TruncatedAndOverlongContinuations) {
    std::uint64_t value = 0;
    const common::Bytes truncated = hex("80");
    Cursor needMore(truncated.data(), truncated.size());
    EXPECT_EQ(decodePrefixInteger(needMore, 0xFF, 8, value), PrefixRead::NeedMore);
    EXPECT_EQ(needMore.position(), 0u);

    const common::Bytes tenMore = hex("80808080808080808080");
    Cursor overflow(tenMore.data(), tenMore.size());
    EXPECT_EQ(decodePrefixInteger(overflow, 0xFF, 8, value), PrefixRead::Overflow);

    // Nine empty groups put the last one at shift 63, so its single bit adds 2^63 to the mask of
    // 255.
    const common::Bytes tenLastClear = hex("80808080808080808001");
    Cursor ok(tenLastClear.data(), tenLastClear.size());
    EXPECT_EQ(decodePrefixInteger(ok, 0xFF, 8, value), PrefixRead::Ok);
    EXPECT_EQ(value, 255 + (std::uint64_t{1} << 63));
}

TEST(PrefixIntegerTest, LengthOfAnEightBitPrefixInteger) {
    EXPECT_EQ(getPrefixIntegerLength(254), 1u);
    EXPECT_EQ(getPrefixIntegerLength(382), 2u);
    // 16638 - 255 = 16383 is the largest remainder that two groups hold; one more needs a third.
    EXPECT_EQ(getPrefixIntegerLength(16638), 3u);
    EXPECT_EQ(getPrefixIntegerLength(16639), 4u);
    EXPECT_EQ(getPrefixIntegerLength(131072), 4u);
}

}  // namespace
}  // namespace zepnpack
