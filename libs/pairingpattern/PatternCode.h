#pragma once
// The pairing pattern's coding layers, shared by the encoder on the wrist device and the reader
// on the phone: bit-array CRCs, the coefficient generator of the fountain code, the tail-biting
// convolutional code and its repetition pattern, and the preamble. Bit arrays hold one bit per
// byte (0 or 1) in transmission order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pairingpattern {

inline constexpr std::size_t kMaximumPayload = 110;
inline constexpr std::size_t kMessageBytes = 114;   // payload and its 32-bit CRC
inline constexpr std::size_t kCodedBytesPerFrame = 15;
inline constexpr std::size_t kFrameNumberBits = 5;
inline constexpr std::size_t kFrameMessageBits = kFrameNumberBits + kCodedBytesPerFrame * 8;  // 125
inline constexpr std::size_t kCodeInputBits = kFrameMessageBits + 24;                          // 149
inline constexpr std::size_t kCodedAreaBits = 924;
inline constexpr std::size_t kPreambleBits = 100;
inline constexpr unsigned kConstraintLength = 9;

// Generator polynomials, coefficient of x^i at index i (x^n implied).
extern const std::array<std::uint8_t, 24> kCrc24Generator;  // x^24+x^23+x^14+x^12+x^8+1
extern const std::array<std::uint8_t, 32> kCrc32Generator;  // x^32+x^15+x^13+x^12+x^9+x^8+x^7+x^6+x^5+1
// Octal 473, 513, 671, 765, 657, 745: nine-bit taps over the encoder's state word, in output order.
extern const std::array<std::uint16_t, 6> kConvolutionGenerators;

// The remainder of M(x) x^n divided by G(x), highest coefficient first (register bit n-1
// first): no reflection, zero start, no final XOR. `generator` has n entries.
std::vector<std::uint8_t> crcBits(std::span<const std::uint8_t> bits, std::span<const std::uint8_t> generator);

// 18 zeros, 25 ones, 31 zeros, 13 ones, 13 zeros.
std::array<std::uint8_t, kPreambleBits> preambleBits();

// The fountain code's coefficients for one frame: a 32-bit linear congruential generator seeded
// with the whole frame number (state = state x 214013 + 2531011 before each draw; bits 16-23).
class CoefficientGenerator {
public:
    explicit CoefficientGenerator(std::uint32_t frameNumber) : state_(frameNumber) {}
    std::uint8_t next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<std::uint8_t>(state_ >> 16);
    }

private:
    std::uint32_t state_;
};

// How many times each coded bit is sent so that `codedBits` fill exactly `areaBits`: a 16.16
// fixed-point accumulator doubles a bit whenever it reaches one, and the last bit absorbs any
// remainder. Empty when the rate R = floor(area / input) is outside 2..13 or `codedBits` is not
// R x input (the channel code cannot be set up).
std::vector<std::uint8_t> repetitionPattern(std::size_t inputBits, std::size_t areaBits);

// The six output bits for a nine-bit state word (the current input bit at bit 8).
inline std::uint8_t parity(unsigned v) { return static_cast<std::uint8_t>(__builtin_parity(v)); }

}  // namespace pairingpattern
