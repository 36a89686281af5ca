#pragma once
// Base64 (RFC 4648, with padding) for the text formats' data values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace common::plist {

// One unbroken line.
std::string base64Encode(std::span<const std::uint8_t> bytes);
// Whitespace anywhere is skipped; padding is optional at the very end. None on any other
// character, a misplaced '=' or a dangling final character.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace common::plist
