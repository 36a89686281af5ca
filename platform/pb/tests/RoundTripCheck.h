#pragma once
// The decoder property shared by the fuzz target and the corpus replay test: decoding arbitrary
// bytes never misbehaves, and a decoded message re-encodes to bytes that decode to an equal
// encoding again, with every common operation callable on it.

#include <cstddef>
#include <cstdint>

namespace pbtest {

// Aborts on a violated property.
void checkDecodeRoundTrip(const std::uint8_t* data, std::size_t size);

}  // namespace pbtest
