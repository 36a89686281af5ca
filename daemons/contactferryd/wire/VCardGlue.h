#pragma once
// The "vCard" encoding of a contact change: the store's vCard 3.0 as bytes.

#include <span>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/contacts/Contact.h"

namespace contactferryd::wire {

common::Bytes vCardData(const platform::contacts::Contact& contact);
// Every contact the data holds (a change needs exactly one).
common::Result<std::vector<platform::contacts::Contact>> contactsFromVCardData(std::span<const std::uint8_t> data);

}  // namespace contactferryd::wire
