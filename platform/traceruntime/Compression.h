#pragma once
// The compression library's one-shot buffer calls for LZ4 (algorithm identifier 0x100): the
// plain LZ4 block form, as the trace files store it.

#include <cstddef>
#include <cstdint>

namespace platform::traceruntime {

inline constexpr std::uint32_t kCompressionLZ4 = 0x100;

// Bytes written to `destination`, or 0 when the output does not fit in `capacity`.
std::size_t encodeBuffer(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                         std::size_t size);
// Bytes written, or 0 when the input is not a whole LZ4 block that fits in `capacity`.
std::size_t decodeBuffer(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                         std::size_t size);

}  // namespace platform::traceruntime
