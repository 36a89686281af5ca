#pragma once
// The fast contact encoding: the daemon's compact binary form of one contact (an archive), a
// flat sequence of tagged entries after a header, little-endian, common labels and keys as
// one-byte canned codes. The thumbnail and what the store keeps do not travel in it.

#include <span>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/contacts/Contact.h"

namespace contactferryd::wire {

// Decoding failures: this domain, the reason as the description (e.g. "Unrecognized tag value").
inline constexpr std::string_view kUnarchiveErrorDomain = "com.tamsor.contactferry.unarchive";

common::Bytes fastSerialize(const platform::contacts::Contact& contact);
// A new contact with the archive's identifier, or the reason the archive cannot be read.
common::Result<platform::contacts::Contact> fastDeserialize(std::span<const std::uint8_t> archive);

}  // namespace contactferryd::wire
