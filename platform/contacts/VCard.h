#pragma once
// vCard 3.0 (RFC 2426) for contacts: writes every property that travels between devices and
// reads them back unchanged, with labels, alerts, dates in other calendars, the image and the
// store's extensions as "X-" lines; lines folded at 75 octets. Not written: the identifier,
// the thumbnail, the phoneme data and what the store keeps (links, dates of change). An empty
// text property reads back as absent.

#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "platform/contacts/Contact.h"

namespace platform::contacts {

std::string vCardFromContacts(const std::vector<Contact>& contacts);
// Every card of the text, in order; malformed text (no card, a card without its end, a line
// without a colon) fails.
common::Result<std::vector<Contact>> contactsFromVCard(std::string_view text);

}  // namespace platform::contacts
