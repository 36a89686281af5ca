// Re-encoding an icon through libpng: the pixels survive, anything that is no PNG or is larger
// than an icon may be is refused.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <string>

#include "platform/icons/ImageEncoder.h"
#include "platform/icons/TestPng.h"

namespace platform::icons {
namespace {

using namespace platform::icons::testing;

// A 2x1 RGBA PNG (red, then half-transparent blue) with a text chunk beside the pixels.
common::Bytes twoPixels() {
    common::Bytes png = pngSignature();
    // The first two groups of four bytes are width 2 and height 1, big-endian; then come bit depth
    // 8 and colour type 6, which is RGBA.
    appendChunk(png, "IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 6, 0, 0, 0});
    // The explicit length keeps the text after the embedded null: 7 + 1 + 8 = 16.
    const std::string comment("Comment\0kept out", 16);
    appendChunk(png, "tEXt", common::Bytes(comment.begin(), comment.end()));
    // The leading 0 is the row's filter type (none); the two four-byte pixels follow.
    appendChunk(png, "IDAT", compressed({0, 255, 0, 0, 255, 0, 0, 255, 128}));
    appendChunk(png, "IEND", {});
    return png;
}

// On failure returns an empty vector and leaves width and height untouched, so callers start them
// at 0 and their comparisons then fail.
std::vector<png_byte> rgbaOf(const common::Bytes& png, std::uint32_t* width, std::uint32_t* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *width = image.width;
    *height = image.height;
    return pixels;
}

TEST(ImageEncoderTest, AReencodedIconKeepsItsPixelsAndDropsTheSourcesOtherChunks) {
    const common::Bytes source = twoPixels();
    auto encoded = reencodeAsPng(Image{2, 1, source});
    ASSERT_TRUE(encoded) << encoded.error().description();
    std::uint32_t width = 0, height = 0;
    EXPECT_EQ(rgbaOf(*encoded, &width, &height), (std::vector<png_byte>{255, 0, 0, 255, 0, 0, 255, 128}));
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(height, 1u);
    const std::string text(encoded->begin(), encoded->end());
    // A tEXt chunk is stored uncompressed, so the words would be found in the raw bytes had the
    // chunk been carried over.
    EXPECT_EQ(text.find("kept out"), std::string::npos);
}

TEST(ImageEncoderTest, WhatDoesNotDecodeIsRefused) {
    common::Bytes truncated = twoPixels();
    // Signature (8) and header chunk (25) take 33 bytes, so 40 keeps a valid header but cuts into
    // the text chunk, before any pixel data.
    truncated.resize(40);
    for (const common::Bytes& bytes : {common::Bytes{}, common::Bytes{'n', 'o', 't'}, truncated}) {
        EXPECT_FALSE(reencodeAsPng(Image{2, 1, bytes}));
    }
}

// Checks each dimension on its own, at 1024 and at 1025, with the other kept at 2, so a limit
// applied to only one of them would fail here.
TEST(ImageEncoderTest, AnImageLargerThanAnIconMayBeIsRefusedBeforeItsPixelsAreAllocated) {
    struct Case {
        std::uint32_t width, height, rows;
        bool encoded;
    };
    // The last claims 30000 x 30000 pixels (3.6 GB decoded) in a file of a few hundred bytes.
    for (const Case& c : {Case{kMaxIconDimension, 2, 2, true}, Case{2, kMaxIconDimension, kMaxIconDimension, true},
                          Case{kMaxIconDimension + 1, 2, 2, false}, Case{2, kMaxIconDimension + 1, kMaxIconDimension + 1, false},
                          Case{30000, 30000, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const common::Bytes png = blankPng(c.width, c.height, c.rows);
        auto encoded = reencodeAsPng(Image{c.width, c.height, png});
        ASSERT_EQ(bool(encoded), c.encoded) << (encoded ? "" : encoded.error().description());
        // Refused cases end here, as there are no bytes to decode.
        if (!encoded) continue;
        std::uint32_t width = 0, height = 0;
        // Four bytes per pixel: 1024 x 2 must give 8192. An undecodable result gives an empty
        // vector and fails.
        EXPECT_EQ(rgbaOf(*encoded, &width, &height).size(), std::size_t(c.width) * c.height * 4);
        EXPECT_EQ(width, c.width);
    }
}

}  // namespace
}  // namespace platform::icons
