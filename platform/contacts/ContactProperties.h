#pragma once
// The contact's properties by name, for the formats that walk them all: the store's record
// and the comparison of what travels between devices.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/value/Value.h"
#include "platform/contacts/Contact.h"

namespace platform::contacts {

using StringProperty = std::optional<std::string> Contact::*;

// The single-valued text properties, each with its name.
inline constexpr std::array<std::pair<std::string_view, StringProperty>, 21> kStringProperties = {{
    {"namePrefix", &Contact::namePrefix},
    {"givenName", &Contact::givenName},
    {"middleName", &Contact::middleName},
    {"familyName", &Contact::familyName},
    {"previousFamilyName", &Contact::previousFamilyName},
    {"nameSuffix", &Contact::nameSuffix},
    {"nickname", &Contact::nickname},
    {"organizationName", &Contact::organizationName},
    {"departmentName", &Contact::departmentName},
    {"jobTitle", &Contact::jobTitle},
    {"note", &Contact::note},
    {"phoneticGivenName", &Contact::phoneticGivenName},
    {"phoneticMiddleName", &Contact::phoneticMiddleName},
    {"phoneticFamilyName", &Contact::phoneticFamilyName},
    {"phoneticOrganizationName", &Contact::phoneticOrganizationName},
    {"pronunciationGivenName", &Contact::pronunciationGivenName},
    {"pronunciationFamilyName", &Contact::pronunciationFamilyName},
    {"phonemeData", &Contact::phonemeData},
    {"preferredPersonaIdentifier", &Contact::preferredPersonaIdentifier},
    {"preferredLikenessSource", &Contact::preferredLikenessSource},
    {"preferredChannel", &Contact::preferredChannel},
}};

// The store's record of a contact's properties (what the store keeps in columns is left out)
// and back; a record that is no dictionary gives a contact with no properties.
common::Dictionary propertiesRecord(const Contact& contact);
void applyPropertiesRecord(const common::Value& record, Contact& contact);

}  // namespace platform::contacts
