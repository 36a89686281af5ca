/*
 * Computes the bit-level parts of the pattern: CRC remainders with a shift register, the preamble
 * from run lengths, and the repeat counts that stretch coded bits over a fixed area. The functions
 * share no state, and repetitionPattern() reports an impossible layout with an empty vector.
 */
#include "libs/pairingpattern/PatternCode.h"

namespace pairingpattern {

namespace {
template <std::size_t N>
constexpr std::array<std::uint8_t, N> generator(std::initializer_list<unsigned> terms) {
    std::array<std::uint8_t, N> g{};
    for (unsigned t : terms)
        if (t < N) g[t] = 1;
    return g;
}
}  // namespace

const std::array<std::uint8_t, 24> kCrc24Generator = generator<24>({23, 14, 12, 8, 0});
const std::array<std::uint8_t, 32> kCrc32Generator = generator<32>({15, 13, 12, 9, 8, 7, 6, 5, 0});
const std::array<std::uint16_t, 6> kConvolutionGenerators = {0473, 0513, 0671, 0765, 0657, 0745};

std::vector<std::uint8_t> crcBits(std::span<const std::uint8_t> bits, std::span<const std::uint8_t> generator) {
    const std::size_t n = generator.size();
    std::vector<std::uint8_t> r(n, 0);
    auto step = [&](std::uint8_t input) {
        const std::uint8_t feedback = r[n - 1];
        // Runs downwards so that r[i - 1] still holds its value from before this step.
        for (std::size_t i = n - 1; i >= 1; --i) r[i] = r[i - 1] ^ (generator[i] & feedback);
        r[0] = (input & 1) ^ (generator[0] & feedback);
    };
    for (std::uint8_t b : bits) step(b);
    // Input enters at the low end, so n zero steps are needed to multiply the message by x^n.
    for (std::size_t i = 0; i < n; ++i) step(0);
    return std::vector<std::uint8_t>(r.rbegin(), r.rend());
}

std::array<std::uint8_t, kPreambleBits> preambleBits() {
    std::array<std::uint8_t, kPreambleBits> bits{};
    std::size_t at = 0;
    // The runs add up to 100, the array's size; a larger sum would write past its end.
    for (auto [count, value] : {std::pair{18, 0}, {25, 1}, {31, 0}, {13, 1}, {13, 0}})
        for (int i = 0; i < count; ++i) bits[at++] = static_cast<std::uint8_t>(value);
    return bits;
}

std::vector<std::uint8_t> repetitionPattern(std::size_t inputBits, std::size_t areaBits) {
    if (inputBits == 0) return {};
    const std::size_t rate = areaBits / inputBits;
    const std::size_t coded = rate * inputBits;
    // Also stops a zero rate before the division by `coded` below.
    if (rate < 2 || rate > 13 || coded % rate != 0) return {};
    // For 149 bits in 924: rate 6, coded 894, 30 to spare, step 1998848 / 894 = 2235. The
    // accumulator first reaches 65536 at bit 30 (30 x 2235 = 67050).
    const std::uint64_t step = ((areaBits - coded) * 65536 + 32768) / coded;
    std::vector<std::uint8_t> counts(coded, 1);
    std::uint64_t accumulator = 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < coded; ++i) {
        if (accumulator >= 65536) {
            counts[i] = 2;
            accumulator -= 65536;
        }
        total += counts[i];
        accumulator += step;
    }
    // Without this check the unsigned subtraction below would wrap.
    if (total > areaBits) return {};
    counts.back() = static_cast<std::uint8_t>(counts.back() + (areaBits - total));
    return counts;
}

}  // namespace pairingpattern
