#pragma once
// Binary property lists as the packed format needs them: dictionaries travel inside frames as
// packed dictionaries and reach the parser (and the encoder's callers) as "bplist00" bytes.

#include <optional>
#include <span>

#include "common/value/Value.h"

namespace zepnpack {

// Reads data of at least 8 bytes that begins with "bplist00"; none otherwise.
std::optional<common::Value> readBinaryPropertyList(std::span<const std::uint8_t> bytes);
std::optional<common::Bytes> writeBinaryPropertyList(const common::Value& value);

}  // namespace zepnpack
