/*
 * Checks half-float conversion and the pixel buffer pool. The conversion tests hold the portable
 * path against fixed bit patterns, the hardware path and the bulk functions. The pool tests follow
 * a buffer through locking, writing and a read-only mapping of its surface, then check that bad
 * attributes are refused with a telling message.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/pixelbuffer/HalfFloat.h"
#include "platform/pixelbuffer/PixelBufferPool.h"

namespace {

using namespace platform::pixelbuffer;

// The cases sit on rounding borders. 65504 is the largest finite half; 65520 is midway to 65536
// and ties to infinity, while 65519.99 falls back. 2.9802322e-08 is 2^-25, midway between zero and
// the smallest subnormal, so it goes to the even zero, and the slightly larger value beside it
// gives 1. 1.00048828125 is midway between 0x3C00 and 0x3C01, and 1.00146484375 midway between
// 0x3C01 and 0x3C02; each goes to the even pattern.
TEST(HalfFloatTest, KnownValuesRoundToNearestEven) {
    struct Case {
        float in;
        std::uint16_t out;
    } const cases[] = {
        {0.0f, 0x0000},          {-0.0f, 0x8000},         {1.0f, 0x3C00},           {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},      {65520.0f, 0x7C00},      {65519.99f, 0x7BFF},      {1e9f, 0x7C00},
        {5.9604645e-08f, 0x0001}, {2.9802322e-08f, 0x0000}, {2.9802326e-08f, 0x0001}, {6.1035156e-05f, 0x0400},
        {1.0009765625f, 0x3C01}, {1.00048828125f, 0x3C00}, {1.00146484375f, 0x3C02},
        {std::numeric_limits<float>::infinity(), 0x7C00}, {-std::numeric_limits<float>::infinity(), 0xFC00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(halfFromFloatPortable(c.in), c.out);
        EXPECT_EQ(halfFromFloat(c.in), c.out);
    }
    EXPECT_EQ(halfFromFloatPortable(std::bit_cast<float>(0x7FC00001u)), 0x7E00);
    // The mantissa 0x012345 shifted right by 13 leaves 9; with the quiet bit 0x200 and the sign
    // that makes 0xFE09.
    EXPECT_EQ(halfFromFloatPortable(std::bit_cast<float>(0xFF812345u)), 0xFE09);  // signalling: made quiet
}

// The software path must match the instructions bit for bit, also on every half's round trip.
TEST(HalfFloatTest, PortablePathMatchesHardware) {
    if (!cpuHasF16C()) GTEST_SKIP() << "this CPU has no F16C";
    std::size_t mismatches = 0;
    // The counter has 64 bits because a 32-bit one would wrap and the condition would hold
    // forever. The odd step varies the low bits too and tries about 17 million patterns.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 251) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (halfFromFloatPortable(f) != halfFromFloat(f)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
        const float hw = floatFromHalf(static_cast<std::uint16_t>(h));
        const float sw = floatFromHalfPortable(static_cast<std::uint16_t>(h));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(hw), std::bit_cast<std::uint32_t>(sw)) << std::hex << h;
        // NaNs are left out because a signalling one comes back quiet: 0x7C01 would return as
        // 0x7E01.
        if (!std::isnan(sw)) {
            ASSERT_EQ(halfFromFloatPortable(sw), h) << std::hex << h;
        }
    }
}

TEST(HalfFloatTest, BulkConversionMatchesSingle) {
    // 37 is 4 * 8 + 5, so a conversion working in groups of eight has five values left over to
    // handle.
    std::vector<float> in(37);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) * 0.37f - 5.0f;
    std::vector<std::uint16_t> out(in.size());
    halvesFromFloats(in.data(), out.data(), in.size());
    std::vector<float> back(in.size());
    floatsFromHalves(out.data(), back.data(), out.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i], halfFromFloatPortable(in[i]));
        EXPECT_EQ(back[i], floatFromHalfPortable(out[i]));
    }
}

TEST(PixelBufferPoolTest, RowsAreAlignedAndBuffersSurfaceBacked) {
    auto pool = PixelBufferPool::create({.minimumBufferCount = 3},
                                        {.width = 3, .height = 2, .bytesPerRowAlignment = 16, .surfaceBacked = true});
    ASSERT_TRUE(pool) << pool.error().description();
    EXPECT_EQ((*pool)->bytesPerRow(), 32u);  // 24 bytes of pixels rounded up to 16
    auto first = (*pool)->createPixelBuffer();
    auto second = (*pool)->createPixelBuffer();
    ASSERT_TRUE(first && second);
    EXPECT_NE((*first)->surface(), nullptr);
    EXPECT_NE((*first)->surface()->identifier(), (*second)->surface()->identifier());
    EXPECT_EQ((*first)->baseAddress(), nullptr);

    ASSERT_TRUE((*first)->lockBaseAddress());
    EXPECT_FALSE((*first)->lockBaseAddress());
    std::uint8_t* base = (*first)->baseAddress();
    ASSERT_NE(base, nullptr);
    // Must come before the memset: it checks that a new buffer starts out zeroed.
    EXPECT_EQ(base[0], 0);
    std::memset(base, 0x5A, (*first)->dataSize());
    ASSERT_TRUE((*first)->unlockBaseAddress());
    EXPECT_FALSE((*first)->unlockBaseAddress());

    // A peer mapping the surface sees the pixels the owner wrote.
    auto mapping = (*first)->surface()->mapReadOnly();
    ASSERT_TRUE(mapping);
    // Two rows of 32 bytes. Byte 63 lies in the second row's padding, so the fill covered the
    // padding as well.
    EXPECT_EQ(mapping->size(), 64u);
    EXPECT_EQ(mapping->data()[63], 0x5A);
}

TEST(PixelBufferPoolTest, BadRequestsFailWithAReason) {
    struct Case {
        const char* what;
        BufferAttributes attributes;
        const char* reason;
    } const cases[] = {
        {"format", {.pixelFormat = 0x42475241, .width = 4, .height = 4}, "unsupported pixel format 'BGRA'"},
        {"empty", {.width = 0, .height = 4}, "out of range"},
        {"huge", {.width = 1u << 20, .height = 4}, "out of range"},
        {"alignment", {.width = 4, .height = 4, .bytesPerRowAlignment = 24}, "not a power of two"},
    };
    // Each case spoils one attribute and leaves the others valid, so the expected reason can come
    // only from the check it is aimed at.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto pool = PixelBufferPool::create({}, c.attributes);
        ASSERT_FALSE(pool);
        EXPECT_NE(pool.error().localizedDescription().find(c.reason), std::string::npos)
            << pool.error().localizedDescription();
    }
}

}  // namespace
