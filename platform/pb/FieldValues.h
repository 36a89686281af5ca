#pragma once
// How one field value hashes and how it appears in a message's dictionary. Generated classes and
// the repeated-value arrays share these, so that a field hashes the same alone or in a list.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/value/Value.h"

namespace platform::pb {

inline constexpr std::uint32_t kHashMultiplier = 2654435761u;  // 0x9E3779B1

// Integers contribute their low 32 bits, bools 0 or 1.
inline std::uint32_t fieldHash(std::uint64_t value) { return static_cast<std::uint32_t>(value) * kHashMultiplier; }
inline std::uint32_t fieldHash(std::int64_t value) { return fieldHash(static_cast<std::uint64_t>(value)); }
inline std::uint32_t fieldHash(std::uint32_t value) { return value * kHashMultiplier; }
inline std::uint32_t fieldHash(std::int32_t value) { return fieldHash(static_cast<std::uint32_t>(value)); }
inline std::uint32_t fieldHash(bool value) { return value ? kHashMultiplier : 0; }
// Floats: the rounded magnitude and the scaled remainder; equal numbers (0.0 and -0.0 too) hash
// alike.
std::uint32_t fieldHash(double value);
inline std::uint32_t fieldHash(float value) { return fieldHash(static_cast<double>(value)); }
// Text and bytes by content.
std::uint32_t fieldHash(std::string_view text);
std::uint32_t fieldHash(const common::Bytes& bytes);
template <class T>
std::uint32_t fieldHash(const std::optional<T>& value) { return value ? fieldHash(*value) : 0; }

inline common::Value fieldValue(std::uint64_t value) { return common::Value::uint64(value); }
inline common::Value fieldValue(std::int64_t value) { return common::Value::int64(value); }
inline common::Value fieldValue(std::uint32_t value) { return common::Value::uint32(value); }
inline common::Value fieldValue(std::int32_t value) { return common::Value::int32(value); }
inline common::Value fieldValue(bool value) { return common::Value(value); }
inline common::Value fieldValue(float value) { return common::Value(value); }
inline common::Value fieldValue(double value) { return common::Value(value); }

}  // namespace platform::pb
