/*
 * Recovers a payload from pictures of an animated watermark. A picture is reduced to one mean per
 * grid cell, then to soft bits, which a Viterbi decoder and a checksum turn into a frame number
 * and some coded bytes. Those bytes are linear equations over GF(256) in the message bytes, and
 * basis_ gathers them from frame to frame. Frames may come in any order and be repeated; payload()
 * answers once there are enough independent equations.
 */
#include "tests/peers/phone/PatternReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "libs/pairingpattern/Gf256.h"
#include "libs/pairingpattern/PatternTables.h"
#include "platform/pixelbuffer/HalfFloat.h"

namespace phone {

namespace {

using namespace pairingpattern;

// The colour axis the device draws along.
constexpr float kAxis[3] = {0.3f / 255.0f, -0.5f / 255.0f, 0.2f / 255.0f};

// Folds the picture onto one grid: blocks of scale by scale pixels map to cells, and the grid
// repeats across the picture, so repeats are averaged together and noise falls.
std::vector<float> perCellMeans(const WatermarkPicture& picture, std::size_t scale) {
    // This is the squared length of the axis. Dividing the dot product by it makes a pixel equal
    // to kAxis read 1 and its opposite read -1.
    const float axisNorm = kAxis[0] * kAxis[0] + kAxis[1] * kAxis[1] + kAxis[2] * kAxis[2];
    std::vector<double> sum(kGridCells, 0.0);
    std::vector<std::uint32_t> count(kGridCells, 0);
    // Partial blocks at the right and bottom are left out: a width of 103 at scale 4 gives 25
    // columns, 100 pixels.
    const std::size_t blockRows = picture.height / scale, blockColumns = picture.width / scale;
    for (std::size_t y = 0; y < blockRows * scale; ++y) {
        const std::size_t gridRow = (y / scale % kGridSide) * kGridSide;
        const float* row = &picture.rgb[y * picture.width * 3];
        for (std::size_t x = 0; x < blockColumns * scale; ++x) {
            const float* p = row + x * 3;
            const float along = (p[0] * kAxis[0] + p[1] * kAxis[1] + p[2] * kAxis[2]) / axisNorm;
            const std::size_t n = gridRow + x / scale % kGridSide;
            sum[n] += along;
            ++count[n];
        }
    }
    // A cell that a small picture does not reach stays 0, which favours neither bit value.
    std::vector<float> means(kGridCells, 0.0f);
    for (std::size_t n = 0; n < kGridCells; ++n)
        if (count[n]) means[n] = static_cast<float>(sum[n] / count[n]);
    return means;
}

// Soft values of the 1024 frame bits (positive: a one was sent), whitening undone.
std::vector<float> softFrameBits(const std::vector<float>& means) {
    // The pilot's weight by correlation: the cells are +1/-1 independent of the pilot.
    double dot = 0, norm = 0;
    // Projects the means onto the pilot to find how strongly it was drawn, so it can be subtracted
    // at that strength below.
    for (std::size_t n = 0; n < kGridCells; ++n) {
        dot += means[n] * kPilot[n];
        norm += kPilot[n] * kPilot[n];
    }
    const float pilotWeight = static_cast<float>(dot / norm);
    std::vector<float> soft(kFrameBits, 0.0f);
    for (std::size_t n = 0; n < kGridCells; ++n) {
        const float data = means[n] - pilotWeight * kPilot[n];
        // The entry names the frame bit this cell carries and whether it is inverted. Cells that
        // share a bit add up in the same soft value.
        const std::uint16_t entry = kCellMap[n];
        // The cell is +1 when the bit equals the inversion flag.
        soft[entry & kCellBitMask] += (entry & kCellInvertedFlag) ? data : -data;
    }
    // Undoing an XOR with 1 on a soft value is a change of sign. Bits are read from the high end:
    // i = 9 is byte 1, shifted by 6.
    for (std::size_t i = 0; i < kFrameBits; ++i)
        if ((kWhitening[i / 8] >> (7 - i % 8)) & 1) soft[i] = -soft[i];
    return soft;
}

// Circular Viterbi over the tail-biting trellis: three laps, decisions kept from the last.
std::vector<std::uint8_t> viterbi(const std::vector<float>& coded) {
    constexpr std::size_t kStates = 256, kOutputs = 6;
    std::array<std::uint8_t, 512> outputs{};
    // A word is the new bit above the eight bits of state; bit j of its entry is the output of
    // generator j.
    for (unsigned word = 0; word < 512; ++word) {
        std::uint8_t pattern = 0;
        for (std::size_t j = 0; j < kOutputs; ++j)
            pattern |= static_cast<std::uint8_t>(parity(kConvolutionGenerators[j] & word) << j);
        outputs[word] = pattern;
    }
    // Starts level because a tail-biting code does not tell which state it begins in; the earlier
    // laps let the metrics settle.
    std::vector<float> metric(kStates, 0.0f), next(kStates);
    std::vector<std::array<std::uint8_t, kStates>> decisions(kCodeInputBits);
    std::array<float, 64> patternMetric{};
    for (int lap = 0; lap < 3; ++lap) {
        for (std::size_t i = 0; i < kCodeInputBits; ++i) {
            // Scores the 64 possible output patterns once per step, so the 512 branches below just
            // look theirs up.
            for (unsigned pattern = 0; pattern < 64; ++pattern) {
                float m = 0;
                for (std::size_t j = 0; j < kOutputs; ++j) m += ((pattern >> j) & 1) ? coded[i * 6 + j] : -coded[i * 6 + j];
                patternMetric[pattern] = m;
            }
            // Next state m' = (b << 7) | (m >> 1); its two predecessors differ in their low bit.
            for (unsigned to = 0; to < kStates; ++to) {
                const unsigned bit = to >> 7;
                // For to = 0x85 the new bit is 1 and the predecessors are 0x0A and 0x0B; shifting
                // either right and setting the top bit gives 0x85 again.
                const unsigned from0 = (to << 1) & 0xFF, from1 = from0 | 1;
                const float m0 = metric[from0] + patternMetric[outputs[(bit << 8) | from0]];
                const float m1 = metric[from1] + patternMetric[outputs[(bit << 8) | from1]];
                next[to] = std::max(m0, m1);
                decisions[i][to] = m1 > m0 ? 1 : 0;
            }
            std::swap(metric, next);
        }
        // Keep the metrics' spread, not their size.
        const float best = *std::max_element(metric.begin(), metric.end());
        for (float& m : metric) m -= best;
    }
    unsigned state = static_cast<unsigned>(std::max_element(metric.begin(), metric.end()) - metric.begin());
    std::vector<std::uint8_t> bits(kCodeInputBits);
    for (std::size_t i = kCodeInputBits; i-- > 0;) {
        // Walks back from the best final state. The top bit of a state is the input that led to
        // it, and the stored decision restores the low bit that the shift dropped.
        bits[i] = static_cast<std::uint8_t>(state >> 7);
        state = ((state << 1) & 0xFF) | decisions[i][state];
    }
    return bits;
}

}  // namespace

// Reads four half floats per pixel and drops the fourth. Rows are found by bytesPerRow, so padding
// at their ends is skipped.
WatermarkPicture WatermarkPicture::fromHalfFloats(std::span<const std::uint8_t> pixels, std::size_t width,
                                                  std::size_t height, std::size_t bytesPerRow) {
    WatermarkPicture picture{width, height, std::vector<float>(width * height * 3)};
    for (std::size_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(pixels.data() + y * bytesPerRow);
        for (std::size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                picture.rgb[(y * width + x) * 3 + c] = platform::pixelbuffer::floatFromHalf(row[x * 4 + c]);
    }
    return picture;
}

// Subtracting the still picture leaves the watermark's signed change: 130 over 128 becomes 2/255.
// Both buffers are read as tightly packed rows.
WatermarkPicture WatermarkPicture::fromComposite8(std::span<const std::uint8_t> rgba,
                                                  std::span<const std::uint8_t> stillRgba, std::size_t width,
                                                  std::size_t height) {
    WatermarkPicture picture{width, height, std::vector<float>(width * height * 3)};
    for (std::size_t i = 0; i < width * height; ++i)
        for (int c = 0; c < 3; ++c)
            picture.rgb[i * 3 + c] = (static_cast<float>(rgba[i * 4 + c]) - static_cast<float>(stillRgba[i * 4 + c])) / 255.0f;
    return picture;
}

WatermarkPicture WatermarkPicture::fromCompositeFloat(std::span<const float> rgba, std::span<const float> stillRgba,
                                                      std::size_t width, std::size_t height) {
    WatermarkPicture picture{width, height, std::vector<float>(width * height * 3)};
    for (std::size_t i = 0; i < width * height; ++i)
        for (int c = 0; c < 3; ++c) picture.rgb[i * 3 + c] = rgba[i * 4 + c] - stillRgba[i * 4 + c];
    return picture;
}

std::optional<DecodedFrame> PatternReader::decodeFrame(const WatermarkPicture& picture) const {
    // Needs at least one whole block each way, and three floats for each pixel.
    if (picture.width < scale_ || picture.height < scale_ || picture.rgb.size() < picture.width * picture.height * 3)
        return std::nullopt;
    const std::vector<float> soft = softFrameBits(perCellMeans(picture, scale_));

    const auto repeats = repetitionPattern(kCodeInputBits, kCodedAreaBits);
    std::vector<float> coded(repeats.size(), 0.0f);
    // Starts past the preamble, which carries no coded bits. Repeated copies are added while still
    // soft, so 0.8 and -0.3 give 0.5, still a one.
    std::size_t at = kPreambleBits;
    for (std::size_t i = 0; i < repeats.size(); ++i)
        for (std::uint8_t copy = 0; copy < repeats[i]; ++copy) coded[i] += soft[at++];

    const std::vector<std::uint8_t> bits = viterbi(coded);
    const std::span<const std::uint8_t> message(bits.data(), kFrameMessageBits);
    // Viterbi yields some bit string even from noise, so the checksum is what turns away a picture
    // without a readable frame.
    if (crcBits(message, kCrc24Generator) != std::vector<std::uint8_t>(bits.begin() + kFrameMessageBits, bits.end()))
        return std::nullopt;
    DecodedFrame frame;
    // The frame number has its low bit first, so bits 1, 1, 0 read as 3; the coded bytes below
    // have their high bit first.
    for (std::size_t b = 0; b < kFrameNumberBits; ++b) frame.frameNumber |= static_cast<std::uint32_t>(bits[b]) << b;
    for (std::size_t k = 0; k < kCodedBytesPerFrame; ++k) {
        std::uint8_t byte = 0;
        for (std::size_t b = 0; b < 8; ++b) byte = static_cast<std::uint8_t>((byte << 1) | bits[kFrameNumberBits + 8 * k + b]);
        frame.codedBytes[k] = byte;
    }
    return frame;
}

// False leaves the basis as it was. True means the frame was read, even if its rows added nothing
// new.
bool PatternReader::addFrame(const WatermarkPicture& picture) {
    auto frame = decodeFrame(picture);
    if (!frame) return false;
    // The frame number selects the coefficients, and the rows draw from one running sequence, so
    // bytes must be taken in order.
    CoefficientGenerator coefficients(frame->frameNumber);
    for (std::uint8_t value : frame->codedBytes) {
        Row row;
        for (auto& c : row.coefficients) c = coefficients.next();
        row.value = value;
        addRow(row);
    }
    return true;
}

void PatternReader::addRow(Row row) {
    // Reduce by the basis; a row that becomes zero adds nothing.
    for (const Row& b : basis_) {
        // Basis rows hold zero in one another's pivot columns, so clearing one pivot does not
        // disturb the rest.
        const std::uint8_t factor = row.coefficients[b.pivot];
        if (!factor) continue;
        for (std::size_t j = 0; j < kMessageBytes; ++j) row.coefficients[j] ^= gf256::multiply(factor, b.coefficients[j]);
        row.value ^= gf256::multiply(factor, b.value);
    }
    auto pivot = std::find_if(row.coefficients.begin(), row.coefficients.end(), [](std::uint8_t c) { return c != 0; });
    // The row depends on those already held; a repeated frame ends here.
    if (pivot == row.coefficients.end()) return;
    row.pivot = static_cast<std::size_t>(pivot - row.coefficients.begin());
    // Taken before the loop, since that loop also rewrites the pivot this iterator points to. It
    // is not zero, so it has an inverse.
    const std::uint8_t scale = gf256::inverse(*pivot);
    for (auto& c : row.coefficients) c = gf256::multiply(c, scale);
    row.value = gf256::multiply(row.value, scale);
    // Keep the basis fully reduced: clear the new pivot column from the older rows.
    for (Row& b : basis_) {
        const std::uint8_t factor = b.coefficients[row.pivot];
        if (!factor) continue;
        for (std::size_t j = 0; j < kMessageBytes; ++j) b.coefficients[j] ^= gf256::multiply(factor, row.coefficients[j]);
        b.value ^= gf256::multiply(factor, row.value);
    }
    basis_.push_back(row);
}

std::optional<std::vector<std::uint8_t>> PatternReader::payload() const {
    if (basis_.size() < kMessageBytes) return std::nullopt;
    std::array<std::uint8_t, kMessageBytes> message{};
    // With as many rows as unknowns and the basis fully reduced, a row has a single 1, at its
    // pivot, and its value is that message byte.
    for (const Row& row : basis_) message[row.pivot] = row.value;
    std::vector<std::uint8_t> bits;
    for (std::size_t i = 0; i < kMaximumPayload * 8; ++i) bits.push_back((message[i / 8] >> (7 - i % 8)) & 1);
    const auto crc = crcBits(bits, kCrc32Generator);
    // The checksum follows the payload, high bit first; a mismatch gives no payload.
    for (std::size_t i = 0; i < 32; ++i)
        if (crc[i] != ((message[kMaximumPayload + i / 8] >> (7 - i % 8)) & 1)) return std::nullopt;
    return std::vector<std::uint8_t>(message.begin(), message.begin() + kMaximumPayload);
}

}  // namespace phone
