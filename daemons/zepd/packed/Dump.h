#pragma once
// Text forms of packed-format bytes and values for logs and frame dumps.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>

#include "common/value/Value.h"

namespace zepnpack {

// "( 0a 1b ff )"; past `limit` bytes "( 0a 1b ... ) sz=100".
void dumpHexBytes(std::ostream& os, const std::uint8_t* first, const std::uint8_t* last, std::size_t limit);
// Sixteen bytes a line: offset, hexadecimal columns, printable characters.
void dumpHexAsciiBytes(std::ostream& os, const std::uint8_t* first, const std::uint8_t* last);
// A packed value: data in hex, strings as text, numbers in decimal, "{ k: v, ... }", "[ ... ]",
// "<<null>>" for none.
void dumpValue(std::ostream& os, const std::optional<common::Value>& value, std::size_t limit);

std::ostream& operator<<(std::ostream& os, const common::Bytes& bytes);

}  // namespace zepnpack
