#pragma once
// Prefix integers of the packed format: the low N bits of a first byte hold the value, or all
// ones followed by 7-bit groups (least significant first, bit 7 marks "more") of value - mask.

#include <cstdint>

#include "common/value/Value.h"
#include "daemons/zepd/packed/Cursor.h"

namespace zepnpack {

void encodePrefixInteger(common::Bytes& out, std::uint8_t flags, std::uint64_t value, int prefixBits);

enum class PrefixRead { Ok, NeedMore, Overflow };
// Decodes with `first` already taken from the stream; continuation bytes come from `cursor`,
// which does not move unless the read succeeds.
PrefixRead decodePrefixInteger(Cursor& cursor, std::uint8_t first, int prefixBits, std::uint64_t& value);

// Bytes an 8-bit-prefix integer of `value` takes.
std::size_t getPrefixIntegerLength(std::uint64_t value);

}  // namespace zepnpack
