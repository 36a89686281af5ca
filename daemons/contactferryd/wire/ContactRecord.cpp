#include "daemons/contactferryd/wire/ContactRecord.h"

#include "daemons/contactferryd/wire/WireTables.h"
#include "platform/contacts/ContactsConstants.h"

namespace contactferryd::wire {

namespace {

namespace contacts = platform::contacts;
using contactferry::ABSPBAlert;
using contactferry::ABSPBContact;
using contactferry::ABSPBDate;
using contactferry::ABSPBDateCalendar;
using contactferry::ABSPBLabeledString;
using contactferry::ABSPBPostalAddress;

// The platform's marker of an undefined date part, in its low 32 bits.
constexpr std::int32_t kUndefined = -1;

using Text = std::optional<std::string> contacts::Contact::*;
using Setter = void (ABSPBContact::*)(std::optional<std::string>);
using Getter = const std::optional<std::string>& (ABSPBContact::*)() const;

struct TextField {
    Text property;
    Getter get;
    Setter set;
};

// The text fields, in the order of the message.
const TextField kTextFields[] = {
    {&contacts::Contact::namePrefix, &ABSPBContact::namePrefix, &ABSPBContact::setNamePrefix},
    {&contacts::Contact::givenName, &ABSPBContact::givenName, &ABSPBContact::setGivenName},
    {&contacts::Contact::middleName, &ABSPBContact::middleName, &ABSPBContact::setMiddleName},
    {&contacts::Contact::familyName, &ABSPBContact::familyName, &ABSPBContact::setFamilyName},
    {&contacts::Contact::previousFamilyName, &ABSPBContact::previousFamilyName, &ABSPBContact::setPreviousFamilyName},
    {&contacts::Contact::nameSuffix, &ABSPBContact::nameSuffix, &ABSPBContact::setNameSuffix},
    {&contacts::Contact::nickname, &ABSPBContact::nickname, &ABSPBContact::setNickname},
    {&contacts::Contact::organizationName, &ABSPBContact::organizationName, &ABSPBContact::setOrganizationName},
    {&contacts::Contact::departmentName, &ABSPBContact::departmentName, &ABSPBContact::setDepartmentName},
    {&contacts::Contact::jobTitle, &ABSPBContact::jobTitle, &ABSPBContact::setJobTitle},
    {&contacts::Contact::note, &ABSPBContact::note, &ABSPBContact::setNote},
    {&contacts::Contact::phoneticOrganizationName, &ABSPBContact::phoneticOrganizationName, &ABSPBContact::setPhoneticOrganizationName},
    {&contacts::Contact::phoneticFamilyName, &ABSPBContact::phoneticFamilyName, &ABSPBContact::setPhoneticFamilyName},
    {&contacts::Contact::phoneticGivenName, &ABSPBContact::phoneticGivenName, &ABSPBContact::setPhoneticGivenName},
    {&contacts::Contact::phoneticMiddleName, &ABSPBContact::phoneticMiddleName, &ABSPBContact::setPhoneticMiddleName},
    {&contacts::Contact::pronunciationGivenName, &ABSPBContact::pronunciationGivenName, &ABSPBContact::setPronunciationGivenName},
    {&contacts::Contact::pronunciationFamilyName, &ABSPBContact::pronunciationFamilyName, &ABSPBContact::setPronunciationFamilyName},
    {&contacts::Contact::phonemeData, &ABSPBContact::phonemeData, &ABSPBContact::setPhonemeData},
    {&contacts::Contact::preferredChannel, &ABSPBContact::preferredChannel, &ABSPBContact::setPreferredChannel},
};

std::shared_ptr<ABSPBDate> dateMessage(const contacts::DateComponents& d, std::int32_t calendar) {
    auto m = std::make_shared<ABSPBDate>();
    m->setCalendar(static_cast<ABSPBDateCalendar>(calendar));
    m->setYear(d.year.value_or(kUndefined));
    m->setMonth(d.month.value_or(kUndefined));
    m->setDay(d.day.value_or(kUndefined));
    return m;
}

std::optional<std::int32_t> defined(bool present, std::int32_t value) {
    return present && value != kUndefined ? std::optional<std::int32_t>(value) : std::nullopt;
}

std::shared_ptr<ABSPBAlert> alertMessage(const contacts::ActivityAlert& a) {
    auto m = std::make_shared<ABSPBAlert>();
    m->setSound(a.sound);
    m->setVibration(a.vibration);
    m->setIgnoreMute(a.ignoreMute);
    return m;
}

contacts::ActivityAlert alertOf(const ABSPBAlert& m) {
    return {.sound = m.sound(), .vibration = m.vibration(), .ignoreMute = m.hasIgnoreMute() && m.ignoreMute()};
}

std::vector<std::shared_ptr<ABSPBLabeledString>> labeled(const std::vector<contacts::LabeledValue<std::string>>& list) {
    std::vector<std::shared_ptr<ABSPBLabeledString>> out;
    for (const auto& item : list) {
        auto m = std::make_shared<ABSPBLabeledString>();
        m->setLabel(item.label);
        m->setValue(item.value);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<contacts::LabeledValue<std::string>> labeledOf(const std::optional<std::vector<std::shared_ptr<ABSPBLabeledString>>>& list) {
    std::vector<contacts::LabeledValue<std::string>> out;
    if (list)
        for (const auto& m : *list) out.push_back({.label = m->label(), .value = m->value().value_or("")});
    return out;
}

}  // namespace

std::shared_ptr<ABSPBContact> toPBContact(const contacts::Contact& c) {
    auto m = std::make_shared<ABSPBContact>();
    m->setIdentifier(c.identifier);
    for (const TextField& f : kTextFields)
        if (c.*f.property) (m.get()->*f.set)(c.*f.property);
    if (c.birthday) m->setBirthday(dateMessage(*c.birthday, static_cast<std::int32_t>(ABSPBDateCalendar::GREGORIAN)));
    if (c.nonGregorianBirthday) {
        auto d = dateMessage(*c.nonGregorianBirthday, calendarNumber(c.nonGregorianBirthday->calendar));
        d->setEra(c.nonGregorianBirthday->era.value_or(kUndefined));
        d->setIsLeapMonth(c.nonGregorianBirthday->isLeapMonth);
        m->setNonGregorianBirthday(std::move(d));
    }
    if (c.callAlert) m->setCallAlert(alertMessage(*c.callAlert));
    if (c.textAlert) m->setTextAlert(alertMessage(*c.textAlert));
    // Phone numbers and e-mails travel even empty; addresses and URLs only when there are some.
    m->setPhoneNumbers(labeled(c.phoneNumbers));
    if (!c.postalAddresses.empty()) {
        std::vector<std::shared_ptr<ABSPBPostalAddress>> addresses;
        for (const auto& item : c.postalAddresses) {
            auto a = std::make_shared<ABSPBPostalAddress>();
            a->setLabel(item.label);
            a->setStreet(item.value.street);
            a->setCity(item.value.city);
            a->setState(item.value.state);
            a->setPostalCode(item.value.postalCode);
            a->setCountry(item.value.country);
            a->setISOCountryCode(item.value.isoCountryCode);
            a->setSubLocality(item.value.subLocality);
            a->setSubAdministrativeArea(item.value.subAdministrativeArea);
            addresses.push_back(std::move(a));
        }
        m->setAddresses(std::move(addresses));
    }
    if (!c.urlAddresses.empty()) m->setUrls(labeled(c.urlAddresses));
    m->setEmails(labeled(c.emailAddresses));
    return m;
}

contacts::Contact toContact(const ABSPBContact& m) {
    contacts::Contact c;
    c.identifier = m.identifier().value_or("");
    for (const TextField& f : kTextFields)
        if (const auto& value = (m.*f.get)()) c.*f.property = value;
    if (const auto& b = m.birthday()) {
        // Gregorian whatever the number says; era and leap month are not read.
        c.birthday = contacts::DateComponents{.calendar = std::string(contacts::kCalendarGregorian),
                                              .year = defined(b->hasYear(), b->year()),
                                              .month = defined(b->hasMonth(), b->month()),
                                              .day = defined(b->hasDay(), b->day())};
    }
    if (const auto& b = m.nonGregorianBirthday()) {
        contacts::DateComponents d;
        // The number as a 16-bit value; 0, and a number outside the table, leave no calendar.
        const auto number = static_cast<std::int16_t>(b->hasCalendar() ? static_cast<std::int32_t>(b->calendar()) : 1);
        if (auto calendar = calendarIdentifier(number)) d.calendar = std::string(*calendar);
        d.era = defined(b->hasEra(), b->era());
        d.year = defined(b->hasYear(), b->year());
        d.month = defined(b->hasMonth(), b->month());
        d.day = defined(b->hasDay(), b->day());
        d.isLeapMonth = b->hasIsLeapMonth() && b->isLeapMonth();
        c.nonGregorianBirthday = std::move(d);
    }
    if (const auto& a = m.callAlert()) c.callAlert = alertOf(*a);
    if (const auto& a = m.textAlert()) c.textAlert = alertOf(*a);
    c.phoneNumbers = labeledOf(m.phoneNumbers());
    if (const auto& addresses = m.addresses())
        for (const auto& a : *addresses)
            c.postalAddresses.push_back({.label = a->label(),
                                         .value = {.street = a->street(), .city = a->city(), .state = a->state(), .postalCode = a->postalCode(),
                                                   .country = a->country(), .isoCountryCode = a->ISOCountryCode(), .subLocality = a->subLocality(),
                                                   .subAdministrativeArea = a->subAdministrativeArea()}});
    c.urlAddresses = labeledOf(m.urls());
    c.emailAddresses = labeledOf(m.emails());
    return c;
}

}  // namespace contactferryd::wire
