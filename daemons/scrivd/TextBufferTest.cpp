/*
 * Checks the text buffer at its limits and the path and lookup helpers of StorePaths. The buffer
 * tests use small stack arrays so that the exact byte where growth or truncation sets in can be
 * asserted. Misuse is tested by the death of the process, matched on its message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "daemons/scrivd/StorePaths.h"
#include "daemons/scrivd/TextBuffer.h"

namespace scrivd {
namespace {

TEST(TextBuffer, FixedBufferTruncatesAtItsLastByte) {
    char space[1024];
    TextBuffer b = textBufferOn(space, sizeof space);
    // 1023 characters and the terminator fill the 1024 bytes exactly, so this append must not
    // count as truncated while one more byte must.
    const std::string text(1023, 'x');
    textAppend(b, text.data(), text.size());
    EXPECT_EQ(b.length, 1023u);
    EXPECT_FALSE(b.truncated());
    textAppend(b, "y", 1);
    EXPECT_TRUE(b.truncated());
    EXPECT_EQ(b.length, 1023u);
    EXPECT_EQ(b.data[1023], '\0');
    // A truncated buffer refuses even text of one character and reports 0 bytes added.
    EXPECT_EQ(textAppendf(b, "%d", 5), 0u);
}

TEST(TextBuffer, GrowsOnceToTheHeapAndStopsAtItsMaximum) {
    char space[64];
    TextBuffer b = textBufferOn(space, sizeof space, 256);
    EXPECT_EQ(textAppendf(b, "%s", std::string(100, 'a').c_str()), 100u);
    EXPECT_TRUE(b.flags & TextBuffer::kAllocated);
    // 100 characters need 101 bytes, but doubling 64 gives 128, which is more.
    EXPECT_EQ(b.size, 128u);
    EXPECT_EQ(std::string(b.data), std::string(100, 'a'));
    // 101 bytes are in use and 200 more are wanted, 301 in all, so the size stops at 256. 155 of
    // the new bytes fit, which brings the length to 255.
    textAppend(b, std::string(200, 'b').data(), 200);
    EXPECT_EQ(b.size, 256u);
    EXPECT_TRUE(b.truncated());
    EXPECT_EQ(b.length, 255u);
    EXPECT_EQ(b.data[255], '\0');
    textBufferFree(b);
}

TEST(TextBuffer, BinaryBuffersKeepEveryByteAndRefuseFormats) {
    char space[4];
    TextBuffer b = textBufferOn(space, sizeof space, 0, true);
    // All four bytes fit in four, since a binary buffer keeps none back, and the leading zero byte
    // is counted like the others.
    textAppend(b, "\0\1\2\3", 4);
    EXPECT_EQ(b.length, 4u);
    EXPECT_FALSE(b.truncated());
    EXPECT_DEATH(textAppendf(b, "%d", 1), "BUG IN SKORDEL: Can't use addf\\(\\) in binary blobs");
}

TEST(TextBuffer, LocalTimeCarriesItsOffsetInHoursAndMinutes) {
    // In a TZ value of this form the sign is the reverse of the printed one: UTC-1 lies one hour
    // east of UTC. The half-hour zone checks that the minutes come out right with a negative
    // offset.
    struct Case {
        const char* zone;
        const char* expected;
    } cases[] = {
        {"UTC-1", "2025-01-01 01:00:00+0100"},
        {"UTC+1:30", "2024-12-31 22:30:00-0130"},
        {"UTC", "2025-01-01 00:00:00+0000"},
    };
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        char space[64];
        TextBuffer b = textBufferOn(space, sizeof space);
        textAppendTime(b, 1735689600);
        EXPECT_STREQ(b.data, c.expected) << c.zone;
    }
}

UuidBytes sequenceUuid() {
    UuidBytes u;
    // The bytes run 0x00, 0x11, up to 0xFF, so a misplaced byte shows in the expected text.
    for (int i = 0; i < 16; ++i) u[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 0x11);
    return u;
}

TEST(StorePaths, UuidTextPathsByKind) {
    // Kinds 1 and 2 make a folder of the first uuid byte and a file name of the other fifteen;
    // kind 3 keeps the whole uuid under dsc. Kinds 19 and 17 give just the folder.
    struct Case {
        const char* root;
        int kind;
        std::string expected;
    } cases[] = {
        {"/r", 1, "/r/00/112233445566778899AABBCCDDEEFF"},
        {"/r", 2, "/r/00/112233445566778899AABBCCDDEEFF"},
        {"/tmp/x", 3, "/tmp/x/dsc/00112233445566778899AABBCCDDEEFF"},
        {"/tmp/x", 19, "/tmp/x/dsc"},
        {"/tmp/x", 17, "/tmp/x/00"},
    };
    for (const Case& c : cases) {
        char out[1024];
        uuidTextPath(c.root, sequenceUuid(), c.kind, out);
        EXPECT_EQ(std::string(out), c.expected) << c.kind;
    }
    char out[1024];
    EXPECT_DEATH(uuidTextPath("/r", sequenceUuid(), 4, out), "BUG IN SKORDEL: Invalid type");
    // The root has 1000 characters and the rest of the path adds 34, which is more than the 1024
    // bytes of `out`.
    const std::string longRoot = "/" + std::string(999, 'r');
    EXPECT_DEATH(uuidTextPath(longRoot.c_str(), sequenceUuid(), 1, out),
                 "BUG IN CLIENT OF SKORDEL: Path buffer is too small");
}

TEST(StorePaths, RangeLookupAndKernelCacheFallback) {
    // Two entries of 28 bytes each, with the start at 0 and the length at 4.
    std::uint8_t table[56] = {};
    auto set = [&](int entry, std::uint32_t start, std::uint32_t length) {
        std::memcpy(table + 28 * entry, &start, 4);
        std::memcpy(table + 28 * entry + 4, &length, 4);
    };
    set(0, 0x1000, 0x100);
    set(1, 0x2000, 0x10);
    EXPECT_EQ(rangeLookup(table, 2, 0x2008), 1);
    // 0x1000 plus 0x100 is the first address past entry 0, so the end of a range is exclusive.
    EXPECT_EQ(rangeLookup(table, 2, 0x1100), -1);
    EXPECT_EQ(rangeLookup(table, 0, 0x1000), -1);
    set(0, 0x1000, 0);
    // With its length set to 0, entry 0 does match the address that missed before.
    EXPECT_EQ(rangeLookup(table, 2, 0x1100), 0);

    const UuidBytes k = kernelCacheUuid(sequenceUuid());
    // The last byte, 0xFF in the sequence, has to come out as 0, and the other fifteen unchanged.
    EXPECT_EQ(k[15], 0xFF ^ 0xFF);
    EXPECT_TRUE(std::equal(k.begin(), k.end() - 1, sequenceUuid().begin()));
}

}  // namespace
}  // namespace scrivd
