#pragma once
// The system's 32-bit hash of a text, where a short, stable stand-in for a value is wanted (an
// identifier in a log line): FNV-1a over the text's UTF-8 bytes, offset basis 2166136261,
// prime 16777619. The same text gives the same hash on every device and in every run.

#include <cstdint>
#include <string_view>

namespace common {

constexpr std::uint32_t stringHash32(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace common
