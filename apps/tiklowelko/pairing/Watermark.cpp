/*
 * Turns a short payload into half-float pictures that each carry a different coded share of it.
 * startEmbed pads and checksums the payload once into a context. For each frame number
 * doGenWMAtScaleH then runs buildFrame, which derives the +1 or -1 cells, and drawFrame, which
 * paints them as blocks. Both steps keep their buffers in the context's work area and overwrite
 * them on the next call, so anything read from a context belongs to the last frame built.
 * OYWatermarkGenerateRGhAPixelBuffers runs the whole sequence over buffers taken from a pool.
 */
#include "apps/tiklowelko/pairing/Watermark.h"

#include <algorithm>
#include <cstring>

#include "libs/pairingpattern/Gf256.h"
#include "libs/pairingpattern/PatternTables.h"
#include "platform/companionsetup/SetupLog.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/pixelbuffer/HalfFloat.h"
#include "platform/pixelbuffer/PixelBufferPool.h"
#include "platform/telemetry/Telemetry.h"

namespace tiklowelko {

namespace {

using namespace pairingpattern;
using platform::companionsetup::kSetupLog;

constexpr std::uint32_t kTraceWatermarkPool = 0x2BBA0068;

// Block weights by scale (index scale - 1), and the colour axis (R + G + B stays unchanged).
constexpr float kBlockWeights[4][4] = {{1.0f}, {1.0f, 1.0f}, {0.75f, 1.0f, 0.75f}, {0.75f, 1.0f, 1.0f, 0.75f}};
// Dividing by 255 lets cell values be given in 8-bit colour steps. A cell value of 33.25 adds
// about 0.0391 to red, -0.0652 to green and 0.0261 to blue, which sum to zero.
constexpr float kChannelWeights[3] = {static_cast<float>(0.3 / 255.0), static_cast<float>(-0.5 / 255.0),
                                      static_cast<float>(0.2 / 255.0)};

// Writes one 0 or 1 per output byte, so `bits` needs room for count * 8 entries. The byte 0x80
// becomes 1 followed by seven zeros.
void unpackMostSignificantFirst(const std::uint8_t* bytes, std::size_t count, std::uint8_t* bits) {
    for (std::size_t i = 0; i < count * 8; ++i) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
}

// Steps 2 to 12 of building a frame: the frame message, the coded and whitened frame bits and
// the cells. Returns kEmbedChannelCodeFailed when the channel code cannot be set up.
std::int32_t buildFrame(std::uint32_t frameNumber, EmbedContext& context) {
    // The frame number goes in lowest bit first, unlike the coded bytes below: frame 1 gives 1, 0,
    // 0, 0, 0. Only its low five bits fit, so frames 0 and 32 get the same field.
    for (std::size_t b = 0; b < kFrameNumberBits; ++b) context.frameMessage[b] = (frameNumber >> b) & 1;

    // Seeded with the full frame number, not just the five bits sent, so frames 0 and 32 still get
    // different combinations.
    CoefficientGenerator coefficients(frameNumber);
    for (std::size_t k = 0; k < kCodedBytesPerFrame; ++k) {
        std::uint8_t sum = 0;
        // XOR is addition in GF(2^8), so `sum` is one linear combination of all message bytes. A
        // coefficient is drawn for each byte, even a zero one, which makes 15 x 114 = 1710 draws
        // per frame in a fixed order. Skipping any would shift all later coefficients away from
        // what a reader derives from the same seed.
        for (std::uint8_t byte : context.message) sum ^= gf256::multiply(byte, coefficients.next());
        context.codedBytes[k] = sum;
        for (std::size_t b = 0; b < 8; ++b) context.frameMessage[kFrameNumberBits + 8 * k + b] = (sum >> (7 - b)) & 1;
    }

    FrameWorkArea& area = *context.workArea;
    area.bitCount = kFrameMessageBits;
    area.codeInput.assign(kCodeInputBits, 0);
    // These three are sized once per context and then reused; their contents are rewritten further
    // down for each frame.
    if (area.cells.empty()) area.cells.resize(kGridCells);
    if (area.frameBits.empty()) area.frameBits.resize(kFrameBits);
    if (area.whiteningBits.empty()) area.whiteningBits.resize(kFrameBits);

    // The previous frame was whitened in place, so its bits must be cleared and laid out again
    // before this frame is whitened.
    std::fill(area.frameBits.begin(), area.frameBits.end(), 0);
    const auto preamble = preambleBits();
    std::copy(preamble.begin(), preamble.end(), area.frameBits.begin());

    // The channel code's input is the 125 message bits followed by their 24 CRC bits, 149 in all.
    std::copy(context.frameMessage.begin(), context.frameMessage.end(), area.codeInput.begin());
    const auto crc = crcBits(context.frameMessage, kCrc24Generator);
    std::copy(crc.begin(), crc.end(), area.codeInput.begin() + kFrameMessageBits);

    // One repeat count per coded bit. The 149 input bits give 149 x 6 = 894 coded bits, and the
    // counts stretch these to the 924 that fill the frame behind the preamble.
    const std::vector<std::uint8_t> repeats = repetitionPattern(kCodeInputBits, kCodedAreaBits);
    if (repeats.empty()) return kEmbedChannelCodeFailed;

    // Tail-biting: the state starts as the last nine input bits (bit 148 at bit 8).
    unsigned state = 0;
    // Puts input bit 148 at state bit 8 and bit 140 at bit 0. The first shift drops bit 140, so
    // the first output sees bit 0 with bits 148 down to 141 behind it. After the last input the
    // state is back at this starting value, which closes the circle without extra tail bits.
    for (unsigned k = 0; k < kConstraintLength; ++k)
        state |= static_cast<unsigned>(area.codeInput[kCodeInputBits - 1 - k]) << (8 - k);
    // Coded bits are written straight behind the preamble. `out` has no bound check: it relies on
    // the repeat counts adding up to the coded area.
    std::size_t out = kPreambleBits;
    for (std::size_t i = 0; i < kCodeInputBits; ++i) {
        state = (static_cast<unsigned>(area.codeInput[i]) << 8) | (state >> 1);
        for (std::size_t j = 0; j < kConvolutionGenerators.size(); ++j) {
            const std::uint8_t bit = parity(kConvolutionGenerators[j] & state);
            // Copies of a bit stand next to each other. The index runs over the six generator
            // outputs of each input bit, in the order they are produced.
            for (std::uint8_t copy = 0; copy < repeats[i * kConvolutionGenerators.size() + j]; ++copy)
                area.frameBits[out++] = bit;
        }
    }

    unpackMostSignificantFirst(kWhitening, kWhiteningBytes, area.whiteningBits.data());
    // Whitening comes last because it covers the preamble as well as the coded bits.
    for (std::size_t i = 0; i < kFrameBits; ++i) area.frameBits[i] ^= area.whiteningBits[i];

    for (std::size_t n = 0; n < kGridCells; ++n) {
        // Each map entry packs a frame bit index in its low bits and an inversion flag above them.
        // With the flag clear, bit 0 gives +1 and bit 1 gives -1; with it set, the signs swap.
        const std::uint16_t entry = kCellMap[n];
        const std::uint8_t bit = area.frameBits[entry & kCellBitMask];
        const std::uint8_t flag = (entry & ~kCellBitMask) ? 1 : 0;
        area.cells[n] = bit == flag ? 1 : -1;
    }
    return kEmbedDone;
}

// The distinct block weights of a scale (1.0, and 0.75 for scales 3 and 4) and each row's or
// column's index among them.
struct WeightClasses {
    float values[2] = {1.0f, 0.75f};
    std::size_t count = 1;
    std::uint8_t classOf[4] = {0, 0, 0, 0};
};

// Scale 3 gives classOf {1, 0, 1} and a count of 2, while scales 1 and 2 keep a single class. The
// scale must already be within 1 to 4, since a larger one would read past both tables;
// doGenWMAtScaleH checks this first.
WeightClasses weightClasses(std::uint8_t scale) {
    WeightClasses classes;
    for (std::uint8_t i = 0; i < scale; ++i) {
        const float w = kBlockWeights[scale - 1][i];
        classes.classOf[i] = w == 1.0f ? 0 : 1;
        if (w != 1.0f) classes.count = 2;
    }
    return classes;
}

void drawFrame(const FrameWorkArea& area, std::uint32_t width, std::uint32_t height, std::uint32_t rowStride,
               std::uint16_t* destination, std::uint8_t scale, float pilotWeight, float dataWeight,
               std::uint16_t alpha, std::vector<std::uint16_t>& cellPixels) {
    // Each pixel's value depends only on its cell and its row's and column's block weights:
    // compute the four halves once per cell and weight pair, exactly as w = v x wr x wc.
    const WeightClasses classes = weightClasses(scale);
    // One pair for scales 1 and 2, four for scales 3 and 4. The table therefore holds 65536 or
    // 262144 half floats, however large the picture is.
    const std::size_t pairs = classes.count * classes.count;
    cellPixels.resize(kGridCells * pairs * 4);
    for (std::size_t n = 0; n < kGridCells; ++n) {
        const float v = pilotWeight * kPilot[n] + dataWeight * static_cast<float>(area.cells[n]);
        for (std::size_t rc = 0; rc < classes.count; ++rc)
            for (std::size_t cc = 0; cc < classes.count; ++cc) {
                const float w = v * classes.values[rc] * classes.values[cc];
                std::uint16_t* pixel = &cellPixels[((n * pairs) + rc * classes.count + cc) * 4];
                for (int channel = 0; channel < 3; ++channel)
                    pixel[channel] = platform::pixelbuffer::halfFromFloat(w * kChannelWeights[channel]);
                pixel[3] = alpha;
            }
    }

    // Whole blocks only: at scale 2, a picture of 312 x 390 pixels has 156 block columns and 195
    // block rows.
    const std::uint32_t blockRows = height / scale;
    const std::uint32_t blockColumns = width / scale;
    for (std::uint32_t by = 0; by < blockRows; ++by) {
        // The grid repeats when the picture has more than 128 blocks in a direction, so block
        // column 130 shows grid column 2 again.
        const std::size_t gridRow = (by % kGridSide) * kGridSide;
        for (std::uint8_t r = 0; r < scale; ++r) {
            std::uint16_t* row = destination + static_cast<std::size_t>(by * scale + r) * rowStride;
            const std::size_t rowClass = classes.classOf[r] * classes.count;
            for (std::uint32_t bx = 0; bx < blockColumns; ++bx) {
                const std::size_t n = gridRow + bx % kGridSide;
                // Row class and cell are fixed here, so the inner loop only has to pick the column
                // class.
                const std::uint16_t* base = &cellPixels[(n * pairs + rowClass) * 4];
                std::uint16_t* pixel = row + static_cast<std::size_t>(bx) * scale * 4;
                for (std::uint8_t c = 0; c < scale; ++c)
                    std::memcpy(pixel + c * 4, base + classes.classOf[c] * 4, 4 * sizeof(std::uint16_t));
            }
        }
    }
}

}  // namespace

std::unique_ptr<EmbedContext> startEmbed(std::uint32_t payloadLength, const std::uint8_t* payload) {
    auto context = std::make_unique<EmbedContext>();
    context->workArea = std::make_unique<FrameWorkArea>();
    std::array<std::uint8_t, kMaximumPayload> padded{};
    // A null payload counts as empty whatever length comes with it.
    const std::size_t used = payload ? std::min<std::size_t>(payloadLength, kMaximumPayload) : 0;
    if (used) std::memcpy(padded.data(), payload, used);

    std::vector<std::uint8_t> bits(kMaximumPayload * 8);
    unpackMostSignificantFirst(padded.data(), padded.size(), bits.data());
    const auto crc = crcBits(bits, kCrc32Generator);
    bits.insert(bits.end(), crc.begin(), crc.end());
    // Packs the 880 payload bits and 32 CRC bits back into 912 / 8 = 114 bytes, highest bit first.
    // The first 110 bytes come out equal to the padded payload.
    for (std::size_t i = 0; i < kMessageBytes; ++i) {
        std::uint8_t byte = 0;
        for (std::size_t b = 0; b < 8; ++b) byte = static_cast<std::uint8_t>((byte << 1) | bits[i * 8 + b]);
        context->message[i] = byte;
    }
    return context;
}

std::int32_t doGenWMAtScaleH(std::uint32_t frameNumber, std::uint32_t width, std::uint32_t height,
                             std::uint32_t rowStride, std::uint16_t* destination, EmbedContext* context,
                             std::uint8_t scale, float pilotWeight, float dataWeight, float alpha) {
    if (!context) return kEmbedNoContext;
    // The frame is built before the destination and geometry are checked, so a caller can pass a
    // null destination just to fill the context.
    if (const std::int32_t built = buildFrame(frameNumber, *context); built != kEmbedDone) return built;
    if (!destination) return kEmbedNoDestination;
    // The product is taken in 64 bits because a width of 0x40000000 would wrap to 0 in 32 bits and
    // let any stride pass.
    if (scale < 1 || scale > 4 || static_cast<std::uint64_t>(rowStride) < 4ull * width) return kEmbedBadGeometry;
    // No whole block row fits, so this returns before the pixel table is filled for nothing.
    if (scale > height) return kEmbedDone;
    drawFrame(*context->workArea, width, height, rowStride, destination, scale, pilotWeight, dataWeight,
              platform::pixelbuffer::halfFromFloat(alpha), context->workArea->cellPixels);
    return kEmbedDone;
}

void endEmbed(std::unique_ptr<EmbedContext> context) { context.reset(); }

std::vector<std::shared_ptr<platform::pixelbuffer::PixelBuffer>> OYWatermarkGenerateRGhAPixelBuffers(
    const std::uint8_t* payload, std::uint32_t payloadLength, std::uint32_t width, std::uint32_t height,
    std::uint32_t frameCount, float strength) {
    namespace pb = platform::pixelbuffer;
    const std::int64_t start = platform::clockNow(platform::Clock::Uptime);
    std::vector<std::shared_ptr<pb::PixelBuffer>> frames;
    frames.reserve(frameCount);

    auto pool = pb::PixelBufferPool::create({.minimumBufferCount = frameCount},
                                            {.pixelFormat = pb::kFormatRGhA,
                                             .width = width,
                                             .height = height,
                                             .bytesPerRowAlignment = 16,
                                             .surfaceBacked = true,
                                             .glesCompatible = true});
    // Recorded before the pool is checked, so it appears whether or not the pool could be made.
    platform::telemetry::tracePoint(kTraceWatermarkPool);
    if (!pool) {
        kSetupLog.log("no pixel buffer pool for the frames: %@", pool.error());
    } else {
        auto context = startEmbed(std::min<std::uint32_t>(payloadLength, kMaximumPayload), payload);
        for (std::uint32_t i = 0; i < frameCount; ++i) {
            auto buffer = (*pool)->createPixelBuffer();
            if (!buffer) continue;
            pb::PixelBuffer& frame = **buffer;
            if (!frame.lockBaseAddress()) continue;
            // Drawing leaves pixels outside whole blocks alone, and a pooled buffer may hold old
            // contents, so everything starts at zero.
            std::memset(frame.baseAddress(), 0, frame.bytesPerRow() * frame.height());
            // The stride is passed in 16-bit units, hence bytesPerRow / 2; taking it from the
            // buffer accounts for row padding. A strength of 0.95 gives a pilot weight of 14.25
            // and a data weight of 19.
            const std::int32_t status =
                doGenWMAtScaleH(i, width, height, static_cast<std::uint32_t>(frame.bytesPerRow() / 2),
                                reinterpret_cast<std::uint16_t*>(frame.baseAddress()), context.get(), 2,
                                15.0f * strength, 20.0f * strength, 0.0f);
            if (status != kEmbedDone) kSetupLog.log("embedding error: %d", status);
            if (auto unlocked = frame.unlockBaseAddress(); !unlocked)
                kSetupLog.log("CVPixelBufferUnlockBaseAddress failed with %@", unlocked.error().code());
            if (status == kEmbedDone) frames.push_back(std::move(*buffer));
        }
        endEmbed(std::move(context));
    }
    const double elapsed = static_cast<double>(platform::clockNow(platform::Clock::Uptime) - start) / 1e9;
    kSetupLog.log("OYWatermarkGenerateRGhAPixelBuffers Took %f", elapsed);
    return frames;
}

}  // namespace tiklowelko
