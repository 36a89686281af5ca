#include "daemons/contactferryd/wire/VCardGlue.h"

#include "platform/contacts/VCard.h"

namespace contactferryd::wire {

common::Bytes vCardData(const platform::contacts::Contact& contact) {
    std::string text = platform::contacts::vCardFromContacts({contact});
    return common::Bytes(text.begin(), text.end());
}

common::Result<std::vector<platform::contacts::Contact>> contactsFromVCardData(std::span<const std::uint8_t> data) {
    return platform::contacts::contactsFromVCard(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace contactferryd::wire
