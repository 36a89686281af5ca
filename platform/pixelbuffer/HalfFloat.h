#pragma once
// IEEE 754 binary16 ("half") conversion. Rounds to nearest, ties to even, as the F16C
// instructions do; on a CPU without them the software path gives bit-identical results
// (NaNs keep their sign and the top nine payload bits, and are made quiet).

#include <cstddef>
#include <cstdint>

namespace platform::pixelbuffer {

std::uint16_t halfFromFloat(float value);
float floatFromHalf(std::uint16_t half);

// Converts `count` values; uses F16C when the CPU has it.
void halvesFromFloats(const float* in, std::uint16_t* out, std::size_t count);
void floatsFromHalves(const std::uint16_t* in, float* out, std::size_t count);

// The portable paths, for tests that compare them with the hardware's.
std::uint16_t halfFromFloatPortable(float value);
float floatFromHalfPortable(std::uint16_t half);
bool cpuHasF16C();

}  // namespace platform::pixelbuffer
