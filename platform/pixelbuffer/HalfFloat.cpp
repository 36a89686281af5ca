/*
 * Converts between 32-bit floats and 16-bit half floats, singly or in arrays. The public functions
 * choose by kHasF16C between the processor's F16C instructions and bit arithmetic that needs no
 * special support. Both paths round to the nearest half, with ties going to the even one.
 */
#include "platform/pixelbuffer/HalfFloat.h"

#include <immintrin.h>

#include <bit>
#include <cstring>

namespace platform::pixelbuffer {

namespace {

// The target attribute allows F16C instructions in this function even if the rest is built without
// them, so it may be called only when kHasF16C is true.
__attribute__((target("f16c"))) std::uint16_t hardwareHalf(float value) {
    return static_cast<std::uint16_t>(_cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("f16c"))) float hardwareFloat(std::uint16_t half) { return _cvtsh_ss(half); }

__attribute__((target("f16c"))) void hardwareHalves(const float* in, std::uint16_t* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 v = _mm256_loadu_ps(in + i);
        __m128i h = _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), h);
    }
    // The last count % 8 values go one by one, so nothing past either array is touched: a count of
    // 11 is one block of 8 and 3 singles.
    for (; i < count; ++i) out[i] = hardwareHalf(in[i]);
}

__attribute__((target("f16c"))) void hardwareFloats(const std::uint16_t* in, float* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
    }
    for (; i < count; ++i) out[i] = hardwareFloat(in[i]);
}

const bool kHasF16C = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");

}  // namespace

bool cpuHasF16C() { return kHasF16C; }

std::uint16_t halfFromFloatPortable(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) {
        if (mantissa == 0) return static_cast<std::uint16_t>(sign | 0x7C00u);
        // Bit 0x200 keeps a NaN from turning into infinity when the ten mantissa bits that are
        // kept are all zero.
        return static_cast<std::uint16_t>(sign | 0x7E00u | (mantissa >> 13));
    }
    // Unbiased exponent, rebiased for binary16 (bias 15).
    const int e = static_cast<int>(exponent) - 127 + 15;
    if (e >= 0x1F) return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (e <= 0) {
        // Subnormal or zero in binary16: shift the full significand into place and round.
        if (e < -10) return static_cast<std::uint16_t>(sign);
        mantissa |= 0x800000u;  // the implicit one (float subnormals fall below e < -10)
        // For 2^-24, e is -9 and shift is 23, so the significand 0x800000 becomes 1, the smallest
        // subnormal. For 2^-25, shift is 24, the remainder is exactly halfway and the result stays
        // at the even value 0.
        const int shift = 14 - e;
        std::uint32_t result = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (remainder > halfway || (remainder == halfway && (result & 1u))) ++result;
        return static_cast<std::uint16_t>(sign | result);
    }
    std::uint32_t result = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
    const std::uint32_t remainder = mantissa & 0x1FFFu;
    // For 65520, e is 30 and result 0x7BFF with a remainder of 0x1000; the tie on an odd result
    // rounds up to 0x7C00, which is infinity.
    if (remainder > 0x1000u || (remainder == 0x1000u && (result & 1u))) ++result;  // may carry into infinity
    return static_cast<std::uint16_t>(sign | result);
}

float floatFromHalfPortable(std::uint16_t half) {
    const std::uint32_t sign = (static_cast<std::uint32_t>(half) & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13) | (mantissa ? 0x400000u : 0u);
    } else if (exponent != 0) {
        bits = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Shifts a subnormal up until its leading one reaches bit 10, lowering e at each step. A
        // half of 1 takes ten shifts, so e ends at -9 and the float exponent is 103, which stands
        // for 2^-24.
        int e = 1;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --e;
        }
        mantissa &= 0x3FFu;
        bits = sign | (static_cast<std::uint32_t>(e - 15 + 127) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

std::uint16_t halfFromFloat(float value) { return kHasF16C ? hardwareHalf(value) : halfFromFloatPortable(value); }

float floatFromHalf(std::uint16_t half) { return kHasF16C ? hardwareFloat(half) : floatFromHalfPortable(half); }

void halvesFromFloats(const float* in, std::uint16_t* out, std::size_t count) {
    if (kHasF16C) return hardwareHalves(in, out, count);
    for (std::size_t i = 0; i < count; ++i) out[i] = halfFromFloatPortable(in[i]);
}

void floatsFromHalves(const std::uint16_t* in, float* out, std::size_t count) {
    if (kHasF16C) return hardwareFloats(in, out, count);
    for (std::size_t i = 0; i < count; ++i) out[i] = floatFromHalfPortable(in[i]);
}

}  // namespace platform::pixelbuffer
