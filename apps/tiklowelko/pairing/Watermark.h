#pragma once
// The pairing pattern's embedding engine: a payload of at most 110 bytes becomes 32 picture
// frames of a faint colour texture that the phone's camera reads off the screen. Layers, each
// undone by the reader in reverse (docs/PAIRING_PATTERN.md):
//   1. the payload, zero-padded to 110 bytes, closed with a 32-bit CRC: the 114-byte message;
//   2. per frame its 5-bit number and 15 random GF(2^8) combinations of the message;
//   3. those 125 bits closed with a 24-bit CRC, tail-biting convolutional code (K 9, rate 1/6),
//      repeated to 924 bits;
//   4. a 100-bit preamble in front, all 1024 bits whitened;
//   5. each bit spread over 16 cells of a 128 x 128 grid (+1 or -1);
//   6. cell and pilot mixed and drawn as pixel blocks along a colour axis that keeps R + G + B.
//
// Plain functions over structures; no global state. A context belongs to one caller at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "libs/pairingpattern/PatternCode.h"

namespace platform::pixelbuffer {
class PixelBuffer;
}

namespace tiklowelko {

// Frames generated per payload.
inline constexpr std::uint32_t kHCImageMaxFrames = 32;

// doGenWMAtScaleH's results.
inline constexpr std::int32_t kEmbedDone = 0;
inline constexpr std::int32_t kEmbedNoContext = -1;
inline constexpr std::int32_t kEmbedNoDestination = 3;
// A scale outside 1-4 or a row stride below four values per pixel: the frame is built, nothing
// is drawn (the caller leaves the frame out).
inline constexpr std::int32_t kEmbedBadGeometry = 4;
inline constexpr std::int32_t kEmbedChannelCodeFailed = 5;

// Per-frame buffers, reused for every frame of a context; all empty when created.
struct FrameWorkArea {
    std::uint32_t bitCount = 0;
    std::vector<std::int8_t> cells;           // 16384, +1 or -1
    std::vector<std::uint8_t> frameBits;      // 1024: preamble and coded area, whitened in place
    std::vector<std::uint8_t> whiteningBits;  // 1024: the whitening sequence unpacked
    std::vector<std::uint8_t> codeInput;      // 149: frame message and its 24-bit CRC
    // Drawing: the four half floats of each cell for each pair of block weights, so a frame
    // costs one table fill and a copy per pixel.
    std::vector<std::uint16_t> cellPixels;
};

struct EmbedContext {
    std::unique_ptr<FrameWorkArea> workArea;
    std::array<std::uint8_t, pairingpattern::kMessageBytes> message{};
    std::array<std::uint8_t, pairingpattern::kFrameMessageBits> frameMessage{};  // bit array
    std::array<std::uint8_t, pairingpattern::kCodedBytesPerFrame> codedBytes{};
};

// A context holding the message of the first min(length, 110) payload bytes.
std::unique_ptr<EmbedContext> startEmbed(std::uint32_t payloadLength, const std::uint8_t* payload);

// Builds frame `frameNumber` of the context's message and draws it into `destination`, an RGBA
// half-float picture of width x height pixels whose rows are `rowStride` 16-bit units apart.
// Pixels outside the last whole block row and column are left as they are.
std::int32_t doGenWMAtScaleH(std::uint32_t frameNumber, std::uint32_t width, std::uint32_t height,
                             std::uint32_t rowStride, std::uint16_t* destination, EmbedContext* context,
                             std::uint8_t scale, float pilotWeight, float dataWeight, float alpha);

// Frees the context and everything it owns; a null context is ignored.
void endEmbed(std::unique_ptr<EmbedContext> context);

// Up to `frameCount` surface-backed "RGhA" buffers of width x height pixels, frame i being frame
// number i; frames that fail are logged and left out, and no frames come back when the pool
// cannot be made. Runs on the caller's thread.
std::vector<std::shared_ptr<platform::pixelbuffer::PixelBuffer>> OYWatermarkGenerateRGhAPixelBuffers(
    const std::uint8_t* payload, std::uint32_t payloadLength, std::uint32_t width, std::uint32_t height,
    std::uint32_t frameCount, float strength);

}  // namespace tiklowelko
