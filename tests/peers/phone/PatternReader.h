#pragma once
// The phone camera's side of the pairing pattern: frames the wrist device showed go in, the
// payload comes out once enough independent frames are in. It undoes the wrist device's layers
// in reverse: colour axis and pilot (its weight is estimated, not assumed), cells to soft frame
// bits, whitening, repetition, the tail-biting convolutional code (Viterbi), the frame CRC, and
// finally Gaussian elimination over GF(2^8) once 114 independent rows are in, checked with the
// message CRC. Which frames arrive, and in what order, does not matter.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "libs/pairingpattern/PatternCode.h"

namespace phone {

// The pattern's own contribution to each pixel (red, green, blue), as the camera isolates it.
struct WatermarkPicture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<float> rgb;  // width x height x 3

    // A frame as the wrist device drew it: "RGhA" half floats, rows `bytesPerRow` apart.
    static WatermarkPicture fromHalfFloats(std::span<const std::uint8_t> pixels, std::size_t width,
                                           std::size_t height, std::size_t bytesPerRow);
    // A screen capture in 8-bit RGBA (or float RGBA in 0..1) over a known still of the same size.
    static WatermarkPicture fromComposite8(std::span<const std::uint8_t> rgba, std::span<const std::uint8_t> stillRgba,
                                           std::size_t width, std::size_t height);
    static WatermarkPicture fromCompositeFloat(std::span<const float> rgba, std::span<const float> stillRgba,
                                               std::size_t width, std::size_t height);
};

struct DecodedFrame {
    std::uint32_t frameNumber = 0;
    std::array<std::uint8_t, pairingpattern::kCodedBytesPerFrame> codedBytes{};
};

class PatternReader {
public:
    // `scale`: the pixel size of one cell block (2 on the device).
    explicit PatternReader(std::size_t scale = 2) : scale_(scale) {}

    // One frame; none when its frame CRC does not check (the frame is then ignored).
    std::optional<DecodedFrame> decodeFrame(const WatermarkPicture& picture) const;
    // Adds a frame's rows; true when the frame decoded.
    bool addFrame(const WatermarkPicture& picture);
    std::size_t rank() const { return basis_.size(); }
    // The 110 payload bytes (zero padding included) once the message is solved and its CRC checks.
    std::optional<std::vector<std::uint8_t>> payload() const;

private:
    struct Row {
        std::array<std::uint8_t, pairingpattern::kMessageBytes> coefficients{};
        std::uint8_t value = 0;
        std::size_t pivot = 0;
    };
    void addRow(Row row);

    std::size_t scale_;
    std::vector<Row> basis_;  // reduced rows, one per pivot column
};

}  // namespace phone
