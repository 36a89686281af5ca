// Re-encoding an icon through libpng: the pixels survive, anything that is no PNG is refused.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <string>

#include "platform/icons/ImageEncoder.h"

namespace platform::icons {
namespace {

void appendChunk(common::Bytes& out, const char* type, const common::Bytes& data) {
    const auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(static_cast<std::uint32_t>(::crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A 2x1 RGBA PNG (red, then half-transparent blue) with a text chunk beside the pixels.
common::Bytes twoPixels() {
    common::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    appendChunk(png, "IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 6, 0, 0, 0});
    const std::string comment("Comment\0kept out", 16);
    appendChunk(png, "tEXt", common::Bytes(comment.begin(), comment.end()));
    const common::Bytes raw = {0, 255, 0, 0, 255, 0, 0, 255, 128};
    common::Bytes packed(::compressBound(raw.size()));
    uLongf size = packed.size();
    EXPECT_EQ(::compress(packed.data(), &size, raw.data(), raw.size()), Z_OK);
    packed.resize(size);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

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
    EXPECT_EQ(text.find("kept out"), std::string::npos);
}

TEST(ImageEncoderTest, WhatDoesNotDecodeIsRefused) {
    common::Bytes truncated = twoPixels();
    truncated.resize(40);
    for (const common::Bytes& bytes : {common::Bytes{}, common::Bytes{'n', 'o', 't'}, truncated}) {
        EXPECT_FALSE(reencodeAsPng(Image{2, 1, bytes}));
    }
}

}  // namespace
}  // namespace platform::icons
