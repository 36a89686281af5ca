/*
 * Checks the watermark generator from its payload to its pixels. The round-trip tests generate
 * pixel buffers, turn them into pictures and let the phone-side PatternReader recover the padded
 * payload. The others call startEmbed and doGenWMAtScaleH directly and inspect the context or a
 * small picture, often with a null destination to build a frame without drawing it.
 */
#include "apps/tiklowelko/pairing/Watermark.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/pairingpattern/PatternTables.h"
#include "platform/pixelbuffer/HalfFloat.h"
#include "platform/pixelbuffer/PixelBuffer.h"
#include "platform/telemetry/TelemetryReader.h"
#include "tests/peers/phone/PatternReader.h"

namespace tiklowelko {
namespace {

using platform::pixelbuffer::PixelBuffer;

// The sample payload of the pairing code's text form: six fields joined by "--" (97 characters).
const std::string kSamplePayload =
    "1--2--A1B2C3D4--0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123--3--00010002";

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Passes the buffer's own row length along, because rows can be longer than width x 8 bytes.
phone::WatermarkPicture pictureOf(PixelBuffer& frame) {
    auto mapping = frame.surface()->mapReadOnly();
    EXPECT_TRUE(mapping);
    return phone::WatermarkPicture::fromHalfFloats(mapping->bytes(), frame.width(), frame.height(), frame.bytesPerRow());
}

// The reader returns the full zero-padded 110 bytes, so expected payloads need the same padding
// before they are compared.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> payload) {
    payload.resize(110, 0);
    return payload;
}

class WatermarkTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;  // trace points and logs go to the device's store
};

// A reader needs 114 independent combinations to solve for the 114 message bytes, and each frame
// brings 15. Eight frames offer 120, just enough with six to spare, while seven would offer only
// 105.
TEST_F(WatermarkTest, SamplePayloadReadsBackFromAllFramesOrAnyEight) {
    ASSERT_EQ(kSamplePayload.size(), 97u);
    const auto payload = bytesOf(kSamplePayload);
    auto frames = OYWatermarkGenerateRGhAPixelBuffers(payload.data(), payload.size(), 312, 390, kHCImageMaxFrames, 0.95f);
    ASSERT_EQ(frames.size(), 32u);

    phone::PatternReader all;
    for (auto& frame : frames) ASSERT_TRUE(all.addFrame(pictureOf(*frame)));
    ASSERT_EQ(all.rank(), 114u);
    EXPECT_EQ(all.payload(), padded(payload));

    // The fixed seed keeps the choice of eight frames the same from run to run.
    std::mt19937 random(7);
    std::vector<std::size_t> order(frames.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    phone::PatternReader eight;
    for (std::size_t i = 0; i < 8; ++i) ASSERT_TRUE(eight.addFrame(pictureOf(*frames[order[i]])));
    EXPECT_EQ(eight.payload(), padded(payload));
}

// Twelve frames offer 12 x 15 = 180 combinations for the 114 unknowns, which leaves room for
// dependent ones.
TEST_F(WatermarkTest, EmptyAndFullPayloadsRoundTripAndLongerOnesAreTruncated) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> payload;
        std::vector<std::uint8_t> expected;
    };
    // The values count up from 1 and from 7, so a shifted or wrongly cut payload would show. The
    // 200-byte case must come back as 7 to 116, its first 110 values.
    std::vector<std::uint8_t> full(110), longer(200);
    std::iota(full.begin(), full.end(), 1);
    std::iota(longer.begin(), longer.end(), 7);
    const Case cases[] = {
        {"empty", {}, std::vector<std::uint8_t>(110, 0)},
        {"110 bytes", full, full},
        {"200 bytes", longer, std::vector<std::uint8_t>(longer.begin(), longer.begin() + 110)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto frames = OYWatermarkGenerateRGhAPixelBuffers(c.payload.data(), c.payload.size(), 312, 390, 12, 0.95f);
        ASSERT_EQ(frames.size(), 12u);
        phone::PatternReader reader;
        for (auto& frame : frames) ASSERT_TRUE(reader.addFrame(pictureOf(*frame)));
        EXPECT_EQ(reader.payload(), c.expected);
    }
}

// With an all-zero message each coded byte is a sum of products with zero, whatever the
// coefficients are. The frame number is then the only part of the frame message that can differ
// between frames.
TEST_F(WatermarkTest, EmptyPayloadGivesZeroCodedBytesAndDistinctFrameNumbers) {
    auto context = startEmbed(0, nullptr);
    EXPECT_THAT(context->message, ::testing::Each(0));  // the CRC of zero bits is zero
    std::set<std::vector<std::uint8_t>> numberFields;
    for (std::uint32_t frame = 0; frame < 32; ++frame) {
        // With no destination the call stops after building, so this status also shows that the
        // frame was built.
        ASSERT_EQ(doGenWMAtScaleH(frame, 0, 0, 0, nullptr, context.get(), 2, 1, 1, 0), kEmbedNoDestination);
        EXPECT_THAT(context->codedBytes, ::testing::Each(0));
        numberFields.insert({context->frameMessage.begin(), context->frameMessage.begin() + 5});
        EXPECT_TRUE(std::all_of(context->frameMessage.begin() + 5, context->frameMessage.end(), [](auto b) { return b == 0; }));
    }
    EXPECT_EQ(numberFields.size(), 32u);
    endEmbed(std::move(context));
    endEmbed(nullptr);
}

// Frames 0 and 32 share their low five bits, so their number fields match. Their coded bytes must
// still differ, which holds only if the coefficients depend on more than those five bits.
TEST_F(WatermarkTest, CoefficientsAreSeededWithTheWholeFrameNumber) {
    const auto payload = bytesOf(kSamplePayload);
    auto context = startEmbed(payload.size(), payload.data());
    doGenWMAtScaleH(0, 0, 0, 0, nullptr, context.get(), 2, 1, 1, 0);
    const auto frame0 = context->codedBytes;
    const auto field0 = std::vector<std::uint8_t>(context->frameMessage.begin(), context->frameMessage.begin() + 5);
    doGenWMAtScaleH(32, 0, 0, 0, nullptr, context.get(), 2, 1, 1, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(context->frameMessage.begin(), context->frameMessage.begin() + 5), field0);
    EXPECT_NE(context->codedBytes, frame0);
}

// The first part goes through calls that must leave the picture untouched, the second through one
// that draws. The value 0xABCD marks halves that nothing has written.
TEST_F(WatermarkTest, StatusCodesAndWhatIsDrawn) {
    const auto payload = bytesOf("abc");
    EXPECT_EQ(doGenWMAtScaleH(0, 4, 4, 16, nullptr, nullptr, 2, 1, 1, 0), kEmbedNoContext);
    auto context = startEmbed(payload.size(), payload.data());
    std::vector<std::uint16_t> picture(4 * 3 * 4, 0xABCD);  // 3 x 4 pixels
    // Three pixels need a stride of 12 halves, so 11 is the largest stride that must be refused. A
    // scale of 2 on a height of 1 is no error; there is simply nothing to draw.
    struct Case {
        const char* what;
        std::uint32_t width, height, stride;
        std::uint8_t scale;
        std::int32_t status;
    } const cases[] = {
        {"scale 0", 3, 4, 12, 0, kEmbedBadGeometry},
        {"scale 5", 3, 4, 12, 5, kEmbedBadGeometry},
        {"short stride", 3, 4, 11, 2, kEmbedBadGeometry},
        {"scale above height", 3, 1, 12, 2, kEmbedDone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Frame number 1 has its lowest bit set, so a 1 in place of the 9 shows that the frame was
        // rebuilt even when nothing was drawn.
        context->frameMessage.fill(9);
        EXPECT_EQ(doGenWMAtScaleH(1, c.width, c.height, c.stride, picture.data(), context.get(), c.scale, 1, 1, 0), c.status);
        EXPECT_EQ(context->frameMessage[0], 1);  // built all the same
        EXPECT_THAT(picture, ::testing::Each(0xABCD));
    }
    // Three pixels wide at scale 2: one block column; the last column keeps what the caller left.
    ASSERT_EQ(doGenWMAtScaleH(1, 3, 4, 12, picture.data(), context.get(), 2, 14.25f, 19.0f, 0.5f), kEmbedDone);
    // A row takes 12 halves: offset 0 is the first pixel's red, 3 its alpha and 8 the red of the
    // third pixel, which lies outside the only block column.
    for (std::size_t y = 0; y < 4; ++y) {
        EXPECT_NE(picture[y * 12 + 0], 0xABCD);
        EXPECT_EQ(picture[y * 12 + 3], platform::pixelbuffer::halfFromFloat(0.5f));
        EXPECT_EQ(picture[y * 12 + 8], 0xABCD) << y;
    }
    // The colour axis keeps R + G + B (up to half-float rounding) and both pixels of a block match.
    const float r = platform::pixelbuffer::floatFromHalf(picture[0]), g = platform::pixelbuffer::floatFromHalf(picture[1]),
                b = platform::pixelbuffer::floatFromHalf(picture[2]);
    EXPECT_NEAR(r + g + b, 0.0f, 1e-4f);
    // Offset 4 is the neighbour to the right and offset 12 the pixel below. Both belong to the
    // same block, and scale 2 weights all its pixels equally.
    EXPECT_EQ(picture[4], picture[0]);
    EXPECT_EQ(picture[12], picture[0]);
}

// The 3 x 3 picture is exactly one block showing cell 0. Its centre has weight 1, an edge 0.75 and
// a corner 0.75 x 0.75 = 0.5625.
TEST_F(WatermarkTest, ScaleThreeUsesItsBlockWeights) {
    auto context = startEmbed(0, nullptr);
    std::vector<std::uint16_t> picture(3 * 3 * 4, 0);
    ASSERT_EQ(doGenWMAtScaleH(0, 3, 3, 12, picture.data(), context.get(), 3, 14.25f, 19.0f, 0), kEmbedDone);
    // The cells stay in the work area after the call, so the expected value can be computed from
    // the ones that were drawn.
    const float v = 14.25f * pairingpattern::kPilot[0] + 19.0f * static_cast<float>(context->workArea->cells[0]);
    auto red = [&](int y, int x) { return picture[(y * 3 + x) * 4]; };
    const float redWeight = static_cast<float>(0.3 / 255.0);
    // The comparison is exact, so the factors must be multiplied in the same order as in
    // drawFrame: value, row weight, column weight, then channel weight.
    EXPECT_EQ(red(1, 1), platform::pixelbuffer::halfFromFloat(v * 1.0f * 1.0f * redWeight));
    EXPECT_EQ(red(0, 1), platform::pixelbuffer::halfFromFloat(v * 0.75f * 1.0f * redWeight));
    EXPECT_EQ(red(0, 0), platform::pixelbuffer::halfFromFloat(v * 0.75f * 0.75f * redWeight));
}

// A width of zero must give no frames, yet the pool trace and the timing log still have to appear,
// because neither depends on success.
TEST_F(WatermarkTest, GeneratorLogsItsTimeAndTracesThePool) {
    common::log::Capture capture;
    auto frames = OYWatermarkGenerateRGhAPixelBuffers(nullptr, 0, 0, 390, 32, 0.95f);
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(capture.contains("OYWatermarkGenerateRGhAPixelBuffers Took"));
    auto traces = platform::telemetry::tracePoints(::getpid());
    ASSERT_TRUE(traces);
    ASSERT_FALSE(traces->empty());
    // Looks at the last trace point only, so the generator must not record another one after the
    // pool's.
    EXPECT_EQ(traces->back().code, 0x2BBA0068u);
}

}  // namespace
}  // namespace tiklowelko
