#pragma once
// The incoming item table: how one received item (serial item or packed attribute) of a command
// becomes an entry of the parse result. Items of an unlisted identifier or of the wrong length
// are skipped without making the message invalid.

#include <cstdint>
#include <span>

#include "common/value/Value.h"

namespace zepd {

// An item that arrived as bytes (serial items; packed data, text, booleans and property lists).
void setSerialItemInParameters(common::Dictionary& parameters, std::uint8_t command, std::uint8_t item,
                               std::span<const std::uint8_t> data);
// An item that arrived as a packed integer; out-of-range values are dropped.
void setSerialNumberInParameters(common::Dictionary& parameters, std::uint8_t command, std::uint8_t item,
                                 std::int64_t value);

}  // namespace zepd
