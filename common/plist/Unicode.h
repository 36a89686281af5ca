#pragma once
// UTF-8 checks and UTF-8 <-> UTF-16 conversion for the formats that store other encodings.
// Strings in a common::Value are UTF-8; surrogate code points are never valid in either form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace common::plist {

bool isAscii(std::string_view text);
bool isValidUtf8(std::string_view text);
// Appends a scalar value (not a surrogate, at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);
// Appends `units` big-endian UTF-16 code units from `bytes` as UTF-8; false on a lone surrogate.
bool appendUtf8FromUtf16BE(std::string& out, const std::uint8_t* bytes, std::size_t units);
// Appends `text` as big-endian UTF-16 and returns the number of code units; false on invalid UTF-8.
bool appendUtf16BE(Bytes& out, std::string_view text, std::size_t& units);

}  // namespace common::plist
