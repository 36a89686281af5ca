/*
 * Computes the 32-bit hashes of floating-point, text and byte fields and raises the index error of
 * the repeated arrays. Text and bytes share one loop, so equal content hashes the same in either
 * type.
 */
#include "platform/pb/FieldValues.h"

#include <stdexcept>
#include <string>

#include <cmath>

namespace platform::pb {
namespace {

// Truncation toward zero; 0 for negative and not-a-number arguments.
std::uint32_t truncateToUint32(double value) {
    // The negated comparison also catches NaN. From 2^32 up the cast below would be undefined, so
    // such values give 0.
    if (!(value > 0) || value >= 4294967296.0) return 0;
    return static_cast<std::uint32_t>(value);
}

std::uint32_t hashBytes(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t index = 0; index < size; ++index) hash = (hash ^ bytes[index]) * 16777619u;
    return hash;
}

}  // namespace

std::uint32_t fieldHash(double value) {
    const double magnitude = std::fabs(value);
    const double rounded = std::floor(magnitude + 0.5);
    // For 1.5 the rounded value is 2 and the remainder -0.5, which adds 0. Infinity makes both
    // terms NaN and so hashes to 0.
    return truncateToUint32(std::fmod(rounded, 4294967295.0)) * kHashMultiplier +
           truncateToUint32((magnitude - rounded) * 4294967295.0);
}

std::uint32_t fieldHash(std::string_view text) {
    return hashBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::uint32_t fieldHash(const common::Bytes& bytes) { return hashBytes(bytes.data(), bytes.size()); }

void throwOutOfRange(std::size_t index, std::size_t count) {
    throw std::out_of_range("idx (" + std::to_string(index) + ") is out of range (" + std::to_string(count) + ")");
}

}  // namespace platform::pb
