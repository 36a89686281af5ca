#pragma once
// The contact record message (the "pbuf" encoding) and back: what of a contact the message
// holds, with the platform's "undefined" date parts as -1, calendars by number.

#include <memory>

#include "libs/messages/contactferry/ContactFerryContact.msg.h"
#include "platform/contacts/Contact.h"

namespace contactferryd::wire {

std::shared_ptr<contactferry::ABSPBContact> toPBContact(const platform::contacts::Contact& contact);
// A new contact; the caller adds the thumbnail and saves it.
platform::contacts::Contact toContact(const contactferry::ABSPBContact& message);

}  // namespace contactferryd::wire
