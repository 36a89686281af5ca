/*
 * Turns a contact's properties into a dictionary keyed by property name and back, leaving out what
 * is absent or at its default. Small readers and writers handle single values, overloads handle
 * each value kind of a labelled list, and templates build the lists from them. Both directions
 * walk the same string table and the same list of lists, so a property added there is written and
 * read together. Comparing two contacts is comparing their dictionaries.
 */
#include "platform/contacts/ContactProperties.h"

namespace platform::contacts {

namespace {

// The pointer is into the dictionary and is good only while that lives unchanged; null means the
// key is missing.
const common::Value* at(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

// A value of another type reads as absent, just like a missing key, so an odd record loses one
// property instead of failing as a whole.
std::optional<std::string> text(const common::Dictionary& d, std::string_view key) {
    const common::Value* v = at(d, key);
    return v && v->string() ? std::optional<std::string>(*v->string()) : std::nullopt;
}

std::optional<std::int32_t> int32(const common::Dictionary& d, std::string_view key) {
    const common::Value* v = at(d, key);
    auto i = v ? v->asInt64() : std::nullopt;
    return i ? std::optional<std::int32_t>(static_cast<std::int32_t>(*i)) : std::nullopt;
}

// A missing key reads as false, which is why a writer may leave a false flag out.
bool flag(const common::Dictionary& d, std::string_view key) {
    const common::Value* v = at(d, key);
    return v && v->asBool().value_or(false);
}

// An empty optional writes no key at all, whereas an empty string is written, so the two stay
// distinct when read back.
void put(common::Dictionary& d, std::string_view key, const std::optional<std::string>& value) {
    if (value) d[std::string(key)] = *value;
}
void put(common::Dictionary& d, std::string_view key, const std::optional<std::int32_t>& value) {
    if (value) d[std::string(key)] = common::Value::int64(*value);
}

common::Value dateRecord(const DateComponents& date) {
    common::Dictionary d;
    put(d, "calendar", date.calendar);
    put(d, "era", date.era);
    put(d, "year", date.year);
    put(d, "month", date.month);
    put(d, "day", date.day);
    // Written only when true; flag() gives false for the missing key. A birthday of 4 May without
    // a year thus becomes just month 5 and day 4, plus its calendar if it has one.
    if (date.isLeapMonth) d["isLeapMonth"] = true;
    return d;
}

DateComponents dateFrom(const common::Dictionary& d) {
    return {.calendar = text(d, "calendar"), .era = int32(d, "era"), .year = int32(d, "year"), .month = int32(d, "month"),
            .day = int32(d, "day"), .isLeapMonth = flag(d, "isLeapMonth")};
}

common::Value alertRecord(const ActivityAlert& alert) {
    common::Dictionary d;
    put(d, "sound", alert.sound);
    put(d, "vibration", alert.vibration);
    // Written even when false, so an alert with neither sound nor vibration still gives a record
    // with one entry.
    d["ignoreMute"] = alert.ignoreMute;
    return d;
}

ActivityAlert alertFrom(const common::Dictionary& d) {
    return {.sound = text(d, "sound"), .vibration = text(d, "vibration"), .ignoreMute = flag(d, "ignoreMute")};
}

// Each value kind of a labelled list: its record and back.
common::Value valueRecord(const std::string& s) { return s; }
// The list entry already exists when this runs, so a value that is not text becomes an empty
// string rather than dropping the entry.
void valueFrom(const common::Value& v, std::string& s) { s = v.string() ? *v.string() : std::string(); }

common::Value valueRecord(const PostalAddress& a) {
    common::Dictionary d;
    put(d, "street", a.street);
    put(d, "city", a.city);
    put(d, "state", a.state);
    put(d, "postalCode", a.postalCode);
    put(d, "country", a.country);
    put(d, "ISOCountryCode", a.isoCountryCode);
    put(d, "subLocality", a.subLocality);
    put(d, "subAdministrativeArea", a.subAdministrativeArea);
    return d;
}
void valueFrom(const common::Value& v, PostalAddress& a) {
    // The static empty dictionary gives the reference something that outlives the statement. With
    // it, a value that is not a dictionary yields an address whose parts are all absent.
    static const common::Dictionary kNone;
    const common::Dictionary& d = v.dictionary() ? *v.dictionary() : kNone;
    a = {.street = text(d, "street"), .city = text(d, "city"), .state = text(d, "state"), .postalCode = text(d, "postalCode"),
         .country = text(d, "country"), .isoCountryCode = text(d, "ISOCountryCode"), .subLocality = text(d, "subLocality"),
         .subAdministrativeArea = text(d, "subAdministrativeArea")};
}

common::Value valueRecord(const SocialProfile& p) {
    common::Dictionary d;
    put(d, "urlString", p.urlString);
    put(d, "username", p.username);
    put(d, "userIdentifier", p.userIdentifier);
    put(d, "service", p.service);
    return d;
}
void valueFrom(const common::Value& v, SocialProfile& p) {
    static const common::Dictionary kNone;
    const common::Dictionary& d = v.dictionary() ? *v.dictionary() : kNone;
    p = {.urlString = text(d, "urlString"), .username = text(d, "username"), .userIdentifier = text(d, "userIdentifier"),
         .service = text(d, "service")};
}

common::Value valueRecord(const InstantMessageAddress& a) {
    common::Dictionary d;
    put(d, "username", a.username);
    put(d, "service", a.service);
    return d;
}
void valueFrom(const common::Value& v, InstantMessageAddress& a) {
    static const common::Dictionary kNone;
    const common::Dictionary& d = v.dictionary() ? *v.dictionary() : kNone;
    a = {.username = text(d, "username"), .service = text(d, "service")};
}

common::Value valueRecord(const DateComponents& date) { return dateRecord(date); }
void valueFrom(const common::Value& v, DateComponents& date) {
    static const common::Dictionary kNone;
    date = dateFrom(v.dictionary() ? *v.dictionary() : kNone);
}

// The valueRecord overloads must stay above this template. For a std::string argument, lookup at
// instantiation searches only namespace std, so an overload declared further down would not be
// found.
template <class T>
common::Value listRecord(const std::vector<LabeledValue<T>>& list) {
    common::Array out;
    for (const auto& item : list) {
        // The identifier is written even when empty, while the label is written only when there is
        // one.
        common::Dictionary d{{"identifier", item.identifier}, {"value", valueRecord(item.value)}};
        put(d, "label", item.label);
        out.push_back(std::move(d));
    }
    return out;
}

template <class T>
void listFrom(const common::Dictionary& record, std::string_view key, std::vector<LabeledValue<T>>& list) {
    // Cleared before anything is checked, so a missing or malformed list leaves the target empty
    // instead of keeping its former entries.
    list.clear();
    const common::Value* v = at(record, key);
    if (!v || !v->array()) return;
    for (const common::Value& entry : *v->array()) {
        const common::Dictionary* d = entry.dictionary();
        // An entry that is not a dictionary is skipped and the rest of the list is still read, in
        // order.
        if (!d) continue;
        // A missing identifier becomes the empty string, which the store replaces with a fresh one
        // when the contact is next added or updated.
        LabeledValue<T> item{.identifier = text(*d, "identifier").value_or(""), .label = text(*d, "label")};
        if (const common::Value* value = at(*d, "value")) valueFrom(*value, item.value);
        list.push_back(std::move(item));
    }
}

// The labelled lists by name, walked by both directions.
template <class C, class F>
void forEachList(C& c, F&& f) {
    // These names are keys in the stored records. Changing one would make lists stored under the
    // old name read back as empty.
    f("phoneNumbers", c.phoneNumbers);
    f("emailAddresses", c.emailAddresses);
    f("postalAddresses", c.postalAddresses);
    f("urlAddresses", c.urlAddresses);
    f("contactRelations", c.contactRelations);
    f("socialProfiles", c.socialProfiles);
    f("instantMessageAddresses", c.instantMessageAddresses);
    f("dates", c.dates);
}

}  // namespace

common::Dictionary propertiesRecord(const Contact& contact) {
    common::Dictionary d;
    for (const auto& [name, member] : kStringProperties) put(d, name, contact.*member);
    // A person is the default and writes no key; only another type is recorded, for instance an
    // organization as 1.
    if (contact.contactType != ContactType::Person) d["contactType"] = common::Value::int64(static_cast<std::int64_t>(contact.contactType));
    if (contact.birthday) d["birthday"] = dateRecord(*contact.birthday);
    if (contact.nonGregorianBirthday) d["nonGregorianBirthday"] = dateRecord(*contact.nonGregorianBirthday);
    if (contact.callAlert) d["callAlert"] = alertRecord(*contact.callAlert);
    if (contact.textAlert) d["textAlert"] = alertRecord(*contact.textAlert);
    if (contact.imageData) d["imageData"] = *contact.imageData;
    if (contact.thumbnailImageData) d["thumbnailImageData"] = *contact.thumbnailImageData;
    forEachList(contact, [&](std::string_view name, const auto& list) {
        // An empty list writes no key, and listFrom() turns the missing key back into an empty
        // list.
        if (!list.empty()) d[std::string(name)] = listRecord(list);
    });
    return d;
}

// Overwrites every property the record can hold, including those it lacks, which become absent.
// The identifier, container, link, preferences, dates of change and row number of the contact are
// left as they were, so the caller may set them before or after.
void applyPropertiesRecord(const common::Value& value, Contact& contact) {
    static const common::Dictionary kNone;
    const common::Dictionary& d = value.dictionary() ? *value.dictionary() : kNone;
    for (const auto& [name, member] : kStringProperties) contact.*member = text(d, name);
    const common::Value* type = at(d, "contactType");
    // Any value other than 1, or none, reads as a person.
    contact.contactType = type && type->asInt64() == 1 ? ContactType::Organization : ContactType::Person;
    auto date = [&](std::string_view key) -> std::optional<DateComponents> {
        const common::Value* v = at(d, key);
        return v && v->dictionary() ? std::optional<DateComponents>(dateFrom(*v->dictionary())) : std::nullopt;
    };
    contact.birthday = date("birthday");
    contact.nonGregorianBirthday = date("nonGregorianBirthday");
    auto alert = [&](std::string_view key) -> std::optional<ActivityAlert> {
        const common::Value* v = at(d, key);
        return v && v->dictionary() ? std::optional<ActivityAlert>(alertFrom(*v->dictionary())) : std::nullopt;
    };
    contact.callAlert = alert("callAlert");
    contact.textAlert = alert("textAlert");
    auto bytes = [&](std::string_view key) -> std::optional<common::Bytes> {
        const common::Value* v = at(d, key);
        return v && v->data() ? std::optional<common::Bytes>(*v->data()) : std::nullopt;
    };
    contact.imageData = bytes("imageData");
    contact.thumbnailImageData = bytes("thumbnailImageData");
    forEachList(contact, [&](std::string_view name, auto& list) { listFrom(d, name, list); });
}

// The labelled values' own identifiers are part of the records, so two contacts with the same
// phone number under different value identifiers are not equal here.
bool sameProperties(const Contact& a, const Contact& b) { return propertiesRecord(a) == propertiesRecord(b); }

}  // namespace platform::contacts
