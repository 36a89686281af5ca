/*
 * Checks the pack buffer's byte layout, its growth arithmetic and its handling of malformed input.
 * The writing tests compare exact bytes and sizes. The reading tests mostly copy a packed buffer's
 * used bytes into a vector, or spell bytes out by hand, and open a second descriptor over them.
 * That descriptor does not own the vector, which therefore has to stay alive while it is read.
 */
#include "platform/sandbox/PackBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::sandbox {
namespace {

// Copies the used part, end item included, so the result is a complete run for a reader.
std::vector<std::uint8_t> bytesOf(const sb_packbuff* b) {
    auto* p = static_cast<const std::uint8_t*>(sb_packbuff_get_bytes(b));
    return {p, p + sb_packbuff_get_size(b)};
}

// Releases the descriptor also when a failed ASSERT leaves the test early.
struct Owned {
    sb_packbuff* b;
    ~Owned() { sb_packbuff_free(b); }
};

TEST(PackBufferTest, ANewBufferHoldsOnlyTheEndItem) {
    // A block size of 5 is below the minimum of 8 and becomes 256.
    Owned o{sb_packbuff_new(5)};
    ASSERT_NE(o.b, nullptr);
    EXPECT_EQ(o.b->bytes_allocated, 256u);
    EXPECT_EQ(sb_packbuff_get_size(o.b), 8u);
    EXPECT_EQ(bytesOf(o.b), std::vector<std::uint8_t>(8, 0));
}

TEST(PackBufferTest, StringsAreTerminatedAndPaddedToEightBytes) {
    Owned o{sb_packbuff_new(256)};
    ASSERT_EQ(sb_packbuff_pack_string(o.b, 7, "abc", 3), 0);
    // Header 8, "abc" with its zero 4, padding 4, and the new end item 8 make 24.
    EXPECT_EQ(sb_packbuff_get_size(o.b), 24u);
    // The expected bytes take a little-endian machine for granted, as the 16-bit and 32-bit fields
    // are in machine order.
    const std::vector<std::uint8_t> expected = {2, 0, 7, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytesOf(o.b), expected);
    // string[3] is 'd', not a zero, so the pack is refused and the size stays at 24.
    const char notTerminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(sb_packbuff_pack_string(o.b, 7, notTerminated, 3), 22);
    EXPECT_EQ(sb_packbuff_pack_string(o.b, 7, "abc", UINT32_MAX), 22);
    EXPECT_EQ(sb_packbuff_get_size(o.b), 24u);
}

TEST(PackBufferTest, GrowthAddsABlockAndTheItemWhenABlockIsNotEnough) {
    Owned o{sb_packbuff_new(256)};
    std::vector<std::uint8_t> data(300, 7);
    // The item takes 8 + 300 + 4 = 312 bytes, more than the 248 remaining, and one more block
    // gives 512 with 320 used.
    ASSERT_EQ(sb_packbuff_pack_bytes(o.b, 1, data.data(), 300), 0);
    EXPECT_EQ(o.b->bytes_allocated, 512u);
    std::vector<std::uint8_t> big(2000, 1);
    ASSERT_EQ(sb_packbuff_pack_bytes(o.b, 1, big.data(), 2000), 0);
    EXPECT_EQ(o.b->bytes_allocated, 512u + 256u + 2008u);
    std::uint8_t storage[64] = {};
    Owned fixed{sb_packbuff_init_with_buffer(storage, sizeof storage, false, kPackBuffDeallocNone)};
    // 112 bytes are needed and 56 remain, but storage given by the caller has no block size to
    // grow by.
    EXPECT_EQ(sb_packbuff_pack_bytes(fixed.b, 1, big.data(), 100), 45);
}

TEST(PackBufferTest, ReadingWalksItemsAndRefusesTheWrongType) {
    // The items take 8, 16, 16 and 16 bytes; with the end item they fill the 64 exactly, so the
    // last one fits without growth.
    Owned w{sb_packbuff_new(64)};
    ASSERT_EQ(sb_packbuff_pack_uint32(w.b, 3, 501), 0);
    ASSERT_EQ(sb_packbuff_pack_key_with_string_value(w.b, 3, "g.a", 4, "/path/a"), 0);
    ASSERT_EQ(sb_packbuff_pack_string(w.b, 9, "last", 4), 0);
    std::vector<std::uint8_t> bytes = bytesOf(w.b);
    Owned r{sb_packbuff_init_with_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true,
                                         kPackBuffDeallocNone)};
    std::uint16_t type = 0;
    int error = 0;
    ASSERT_TRUE(sb_packbuff_get_item_value_type(r.b, &type));
    EXPECT_EQ(type, 3);
    // The wrong type must not consume the item, which the next call reads as 501.
    EXPECT_EQ(sb_packbuff_unpack_string(r.b, nullptr, &error), nullptr);
    EXPECT_EQ(error, 22);
    EXPECT_EQ(sb_packbuff_unpack_uint32(r.b, &error), 501u);
    EXPECT_EQ(error, 0);
    const char* key = nullptr;
    const char* value = nullptr;
    std::uint16_t valueType = 0;
    std::uint32_t length = 0;
    ASSERT_EQ(sb_packbuff_unpack_key_with_string_value(r.b, &key, &valueType, &value, &length), 0);
    EXPECT_STREQ(key, "g.a");
    EXPECT_STREQ(value, "/path/a");
    EXPECT_EQ(valueType, 4);
    // "/path/a" has 7 characters, and the length counts the zero.
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(sb_packbuff_skip_item(r.b), 0);
    EXPECT_FALSE(sb_packbuff_get_item_value_type(r.b, &type));
    // The end item is not a value: reading it reports 22 and returns 0.
    EXPECT_EQ(sb_packbuff_unpack_uint32(r.b, &error), 0u);
    EXPECT_EQ(error, 22);
}

TEST(PackBufferTest, AKeyFollowedByTheEndItemLeavesTheValueAlone) {
    Owned w{sb_packbuff_new(64)};
    ASSERT_EQ(sb_packbuff_pack_string(w.b, 3, "g.a", 3), 0);
    std::vector<std::uint8_t> bytes = bytesOf(w.b);
    Owned r{sb_packbuff_init_with_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true,
                                         kPackBuffDeallocNone)};
    const char* key = nullptr;
    const char* value = "untouched";
    // The key is consumed and handed out before the end item is refused as a value, so only
    // `value` keeps its old content.
    EXPECT_EQ(sb_packbuff_unpack_key_with_string_value(r.b, &key, nullptr, &value, nullptr), 22);
    EXPECT_STREQ(key, "g.a");
    EXPECT_STREQ(value, "untouched");
}

// Lengths and positions that would leave the storage are refused before anything is read
// beyond it, whatever the bytes claim.
TEST(PackBufferTest, ItemsThatReachPastTheStorageAreOutOfRange) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int expected;
    };
    // The claimed 200 gives 8 + 200 = 208, beyond the 16 bytes present. The string without its
    // zero does fit, 16 of 24 bytes, and fails only on its last byte 'b'; the empty string has no
    // last byte to test.
    const Case cases[] = {
        {"header cut short", {1, 0, 3, 0}, 34},
        {"string longer than the storage", {2, 0, 0, 0, 200, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0}, 34},
        {"huge length", {3, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, 34},
        {"string without its zero", {2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 22},
        {"empty string", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = c.bytes;
        Owned r{sb_packbuff_init_with_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true,
                                             kPackBuffDeallocNone)};
        int error = 0;
        if (c.bytes.size() > 0 && c.bytes[0] == 3) sb_packbuff_unpack_bytes(r.b, nullptr, &error);
        else sb_packbuff_unpack_string(r.b, nullptr, &error);
        // For the short header the result of skipping replaces that of unpacking, so this case
        // checks sb_packbuff_skip_item.
        if (c.bytes[0] == 1) error = sb_packbuff_skip_item(r.b);
        EXPECT_EQ(error, c.expected);
    }
}

TEST(PackBufferTest, FreeingGivenStorageLeavesItAlone) {
    std::uint8_t storage[32];
    std::memset(storage, 0xAB, sizeof storage);
    // Opened as holding items, so no end item is written into the storage at the start either.
    sb_packbuff* b = sb_packbuff_init_with_buffer(storage, sizeof storage, true, kPackBuffDeallocNone);
    sb_packbuff_free(b);
    EXPECT_EQ(storage[31], 0xAB);
}

}  // namespace
}  // namespace platform::sandbox
