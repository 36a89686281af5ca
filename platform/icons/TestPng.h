#pragma once
// PNG files for the icon tests: chunks with their checksums, and blank images of any size.

#include <zlib.h>

#include <cstdint>

#include "common/value/Value.h"

namespace platform::icons::testing {

inline void appendChunk(common::Bytes& out, const char* type, const common::Bytes& data) {
    const auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(static_cast<std::uint32_t>(::crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

inline common::Bytes pngSignature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; }

inline common::Bytes compressed(const common::Bytes& raw) {
    common::Bytes packed(::compressBound(raw.size()));
    uLongf size = packed.size();
    if (::compress(packed.data(), &size, raw.data(), raw.size()) != Z_OK) return {};
    packed.resize(size);
    return packed;
}

// A transparent 8-bit RGBA PNG of `width` x `height` whose data holds its first `rows` rows (a
// header that claims more than the file holds, as a hostile icon's may).
inline common::Bytes blankPng(std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
    common::Bytes png = pngSignature();
    common::Bytes header;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(v >> shift));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed(common::Bytes(std::size_t(rows) * (std::size_t(width) * 4 + 1), 0)));
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace platform::icons::testing
