#pragma once
// A contact of the device's contacts store, as a value: its names, organisation, dates, alerts
// and labelled lists, and what the store keeps about it (link group, preferences within the
// group, modification date, row number). Absent properties are empty optionals; a labelled
// list is always present, possibly empty.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace platform::contacts {

// A date whose parts may each be unknown (a birthday without a year); in a calendar, or none.
struct DateComponents {
    std::optional<std::string> calendar{};  // a kCalendar* identifier
    std::optional<std::int32_t> era{};
    std::optional<std::int32_t> year{};
    std::optional<std::int32_t> month{};
    std::optional<std::int32_t> day{};
    bool isLeapMonth = false;
    bool operator==(const DateComponents&) const = default;
};

// The sound and vibration of calls or messages from the contact.
struct ActivityAlert {
    std::optional<std::string> sound{};
    std::optional<std::string> vibration{};
    bool ignoreMute = false;
    bool operator==(const ActivityAlert&) const = default;
};

struct PostalAddress {
    std::optional<std::string> street{}, city{}, state{}, postalCode{}, country{}, isoCountryCode{}, subLocality{}, subAdministrativeArea{};
    bool operator==(const PostalAddress&) const = default;
};

struct SocialProfile {
    std::optional<std::string> urlString{}, username{}, userIdentifier{}, service{};
    bool operator==(const SocialProfile&) const = default;
};

struct InstantMessageAddress {
    std::optional<std::string> username{}, service{};
    bool operator==(const InstantMessageAddress&) const = default;
};

// One value of a labelled list: its own identifier (made by the store when empty), a label
// (the kLabel* strings or any text), the value.
template <class T>
struct LabeledValue {
    std::string identifier{};
    std::optional<std::string> label{};
    T value{};
    bool operator==(const LabeledValue&) const = default;
};

enum class ContactType : std::int64_t { Person = 0, Organization = 1 };

struct Contact {
    // Made by the store when empty at the add.
    std::string identifier;

    std::optional<std::string> namePrefix, givenName, middleName, familyName, previousFamilyName, nameSuffix, nickname;
    std::optional<std::string> organizationName, departmentName, jobTitle, note;
    std::optional<std::string> phoneticGivenName, phoneticMiddleName, phoneticFamilyName, phoneticOrganizationName;
    std::optional<std::string> pronunciationGivenName, pronunciationFamilyName, phonemeData;
    std::optional<std::string> preferredPersonaIdentifier, preferredLikenessSource, preferredChannel;
    ContactType contactType = ContactType::Person;
    std::optional<DateComponents> birthday;               // Gregorian
    std::optional<DateComponents> nonGregorianBirthday;   // in its own calendar
    std::optional<ActivityAlert> callAlert, textAlert;
    std::optional<common::Bytes> imageData, thumbnailImageData;

    std::vector<LabeledValue<std::string>> phoneNumbers;
    std::vector<LabeledValue<std::string>> emailAddresses;
    std::vector<LabeledValue<PostalAddress>> postalAddresses;
    std::vector<LabeledValue<std::string>> urlAddresses;
    std::vector<LabeledValue<std::string>> contactRelations;  // the related person's name
    std::vector<LabeledValue<SocialProfile>> socialProfiles;
    std::vector<LabeledValue<InstantMessageAddress>> instantMessageAddresses;
    std::vector<LabeledValue<DateComponents>> dates;

    // Kept by the store: written through save requests, stamped at each save.
    std::optional<std::string> linkIdentifier;
    bool isPreferredForName = false;
    bool isPreferredForImage = false;
    std::optional<double> modificationDate;  // seconds since 1970
    std::int64_t legacyIdentifier = 0;       // the store's row number; 0 before the first save
    std::string containerIdentifier;

    // A unified contact's members (two or more), each as stored; empty for a contact on its own.
    std::vector<Contact> linkedContacts;

    bool operator==(const Contact&) const = default;
};

// The contact's properties that travel between devices (everything but what the store keeps
// and the linked contacts) are equal.
bool sameProperties(const Contact& a, const Contact& b);

}  // namespace platform::contacts
