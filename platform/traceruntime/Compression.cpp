#include "platform/traceruntime/Compression.h"

#include <lz4.h>

#include <climits>

namespace platform::traceruntime {

std::size_t encodeBuffer(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                         std::size_t size) {
    if (size > INT_MAX || capacity > INT_MAX) return 0;
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(source), reinterpret_cast<char*>(destination),
                                       static_cast<int>(size), static_cast<int>(capacity));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t decodeBuffer(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                         std::size_t size) {
    if (size > INT_MAX || capacity > INT_MAX) return 0;
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(source), reinterpret_cast<char*>(destination),
                                      static_cast<int>(size), static_cast<int>(capacity));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace platform::traceruntime
