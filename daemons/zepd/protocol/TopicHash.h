#pragma once
// Digests that make topic hashes (the 20-byte SHA-1 of a topic name's UTF-8 bytes, which
// travel on the wire and key the topic maps) and their stored text form.

#include <span>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace zepd {

common::Bytes ZEPCopyHashForData(std::span<const std::uint8_t> data);
common::Bytes ZEPCopyHashForString(std::string_view text);
// Each byte as "%02x" of the byte taken as a signed 8-bit value: bytes above 0x7F give eight
// digits ("ffffff" and the byte's two). Stored keychain accounts depend on this exact form.
std::string ZEPCopyStringRepresentationOfData(std::span<const std::uint8_t> data);
std::string ZEPCopyStringHashForString(std::string_view text);

}  // namespace zepd
