/*
 * Tests the ASCII check and the conversions between UTF-16 and UTF-8. The ASCII check is tried at
 * every length and position in a range, because its code path depends on the length. Conversions
 * run on text at the edges of each encoded length, there and back, and then on broken surrogate
 * pairs.
 */
#include <gtest/gtest.h>

#include "common/plist/Unicode.h"

namespace common::plist {
namespace {

TEST(PlistUnicodeTest, IsAsciiFindsAHighByteWhereverItIs) {
    // Every length around the word sizes, with the byte above 0x7F at every place.
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string text(length, 'a');
        EXPECT_TRUE(isAscii(text)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            // 0x80 has only the top bit set and 0xff has all of them; either must be found.
            for (char high : {'\x80', '\xff'}) {
                text[at] = high;
                EXPECT_FALSE(isAscii(text)) << length << " bytes, high at " << at;
            }
            // 0x7f is the highest ASCII byte and must pass. The 'a' is then put back so that the
            // next round has a single odd byte.
            text[at] = '\x7f';
            EXPECT_TRUE(isAscii(text)) << length << " bytes, 0x7F at " << at;
            text[at] = 'a';
        }
    }
}

// Splits by shifting, so the bytes are big-endian whatever the host's order.
Bytes utf16(std::initializer_list<std::uint16_t> units) {
    Bytes out;
    for (std::uint16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u));
    }
    return out;
}

TEST(PlistUnicodeTest, Utf16BecomesUtf8AfterWhatTheStringHeld) {
    struct Case {
        const char* what;
        Bytes units;
        std::string expected;
    };
    // dbff dfff is the highest pair and gives U+10FFFF. The empty case must succeed and add
    // nothing.
    const Case cases[] = {
        {"ASCII", utf16({'a', 'b'}), "ab"},
        {"the last of one byte and the first of two", utf16({0x7f, 0x80}), "\x7f\xc2\x80"},
        {"the last of two bytes and the first of three", utf16({0x7ff, 0x800}), "\xdf\xbf\xe0\xa0\x80"},
        {"three bytes each", utf16({0x231a, 0xfffd, 0xffff}), "\u231a\ufffd\xef\xbf\xbf"},
        {"surrogate pairs", utf16({0xd83d, 0xde00, 'x', 0xdbff, 0xdfff}), "\U0001f600x\U0010ffff"},
        {"mixed", utf16({'t', 0xe9, 0x231a, 0xd83d, 0xde00}), "t\u00e9\u231a\U0001f600"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The prefix shows that the conversion appends and does not overwrite.
        std::string out = "before:";
        // The function counts units, not bytes, hence the division by two.
        ASSERT_TRUE(appendUtf8FromUtf16BE(out, c.units.data(), c.units.size() / 2));
        EXPECT_EQ(out, "before:" + c.expected);
        // And back to the same units.
        Bytes back;
        std::size_t units = 0;
        ASSERT_TRUE(appendUtf16BE(back, c.expected, units));
        EXPECT_EQ(back, c.units);
        EXPECT_EQ(units, c.units.size() / 2);
    }
}

TEST(PlistUnicodeTest, LoneSurrogatesAreRefusedAndLeaveTheStringAsItWas) {
    // In the first case 'a' has been converted before the refusal, so it shows that finished
    // output is taken back too.
    const Bytes cases[] = {
        utf16({'a', 0xd800}),          // a high surrogate last
        utf16({0xdc00, 'a'}),          // a low surrogate first
        utf16({0xd83d, 'a', 0xde00}),  // a high surrogate before another unit
        utf16({0xd83d, 0xd83d}),       // two high surrogates
    };
    for (const Bytes& units : cases) {
        std::string out = "kept";
        EXPECT_FALSE(appendUtf8FromUtf16BE(out, units.data(), units.size() / 2));
        EXPECT_EQ(out, "kept");
    }
}

}  // namespace
}  // namespace common::plist
