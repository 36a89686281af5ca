/*
 * Turns a contact into a byte archive and reads one back: one class appends to a buffer, another
 * moves a cursor over the caller's bytes. Both halves share the tag numbers, the undefined-date
 * markers and the canned codes, so a layout change has to be made on both sides together. Writing
 * follows a fixed order, while reading, after version, type and identifier, dispatches on each tag
 * as it comes. Repeatable entries gather in side lists that move into the contact once the whole
 * archive is read. The first failed read ends decoding with its reason.
 */
#include "daemons/contactferryd/wire/FastSerializer.h"

#include <cstring>
#include <limits>

#include "common/plist/Unicode.h"
#include "daemons/contactferryd/wire/WireTables.h"
#include "platform/contacts/ContactProperties.h"
#include "platform/contacts/ContactsConstants.h"

namespace contactferryd::wire {

namespace {

namespace contacts = platform::contacts;
using contacts::Contact;
using contacts::DateComponents;

// Tags from 0x8001 to 0x8008 mark entries that may repeat, one per list item, and must stay
// contiguous because readEntry tests them as a range. Tags 13, 14 and 16 are accepted on reading,
// though fastSerialize does not emit them.
enum Tag : std::uint16_t {
    kIdentifier = 1, kImageData = 13, kDiscardedBlob = 14, kBirthday = 15, kBareNonGregorian = 16, kContactType = 17,
    kCallAlert = 22, kTextAlert = 23, kNonGregorianBirthday = 26,
    kPhone = 0x8001, kEmail = 0x8002, kPostal = 0x8003, kUrl = 0x8004, kRelation = 0x8005, kSocial = 0x8006, kInstantMessage = 0x8007, kDate = 0x8008,
};
// Tags in these ranges are skipped instead of rejected, which leaves room for new entries. A tag
// from 31 to 511 must carry one counted value, and one from 0x8010 to 0x80FF key and value pairs
// with an end marker.
constexpr std::uint16_t kReservedSingleFirst = 31, kReservedSingleLast = 511, kReservedPairsFirst = 0x8010, kReservedPairsLast = 0x80FF;
// The smallest value of each width stands for an undefined date part, so 0 and -1 remain usable as
// real values, unlike in the contact record message.
constexpr std::int32_t kUndefinedWide = std::numeric_limits<std::int32_t>::min();
constexpr std::int8_t kUndefinedNarrow = -128;
// The date takes 1 + 4 + 4 + 1 + 1 = 11 bytes, and the calendar number after it makes 12. A change
// to the date layout changes this too.
constexpr std::int32_t kNonGregorianLength = 12;

// The text properties and their tags, in the order they are written.
constexpr std::pair<std::uint16_t, contacts::StringProperty> kLeadingStrings[] = {
    {2, &Contact::namePrefix}, {3, &Contact::givenName}, {4, &Contact::middleName}, {5, &Contact::familyName},
    {6, &Contact::previousFamilyName}, {7, &Contact::nameSuffix}, {8, &Contact::nickname}, {9, &Contact::organizationName},
    {10, &Contact::departmentName}, {11, &Contact::jobTitle}, {12, &Contact::note}};
// The tags here are not in ascending order. Reordering the table changes the bytes written but not
// what can be read, since the reader looks a text up by its tag.
constexpr std::pair<std::uint16_t, contacts::StringProperty> kTrailingStrings[] = {
    {18, &Contact::phoneticOrganizationName}, {19, &Contact::phoneticFamilyName}, {20, &Contact::phoneticGivenName},
    {21, &Contact::phoneticMiddleName}, {28, &Contact::pronunciationGivenName}, {27, &Contact::pronunciationFamilyName},
    {29, &Contact::phonemeData}, {24, &Contact::preferredPersonaIdentifier}, {25, &Contact::preferredLikenessSource},
    {30, &Contact::preferredChannel}};

// ---- Writing ----

class Out {
public:
    // Reserving up front spares a small contact repeated reallocation; a larger one still grows
    // the buffer as usual.
    Out() { bytes_.reserve(2048); }
    void u16(std::uint16_t v) { raw(&v, 2); }
    void i32(std::int32_t v) { raw(&v, 4); }
    void byte(std::int8_t v) { bytes_.push_back(static_cast<std::uint8_t>(v)); }
    // Writes a 4-byte count and then the bytes. An absent string is the count -1 alone and an
    // empty one the count 0, so the reader can tell them apart.
    void string(const std::optional<std::string>& s) {
        if (!s) return i32(-1);
        i32(static_cast<std::int32_t>(s->size()));
        bytes_.insert(bytes_.end(), s->begin(), s->end());
    }
    // Text found in the table costs one byte. Other text costs the literal code plus a counted
    // string, so a one-letter label takes 1 + 4 + 1 = 6 bytes; an absent label is the literal code
    // followed by the count -1.
    void canned(const std::optional<std::string>& s) {
        if (auto code = s ? cannedCode(*s) : std::nullopt) return byte(static_cast<std::int8_t>(*code));
        byte(static_cast<std::int8_t>(kCannedLiteral));
        string(s);
    }
    // Pairs are written without a count, so this marker is the only thing that tells the reader
    // where they stop.
    void end() { byte(static_cast<std::int8_t>(kCannedEndMarker)); }
    // An absent value drops its key as well, while an empty string is still written. The value is
    // a plain counted string, so a value that is itself canned cannot go through here.
    void pair(std::string_view key, const std::optional<std::string>& value) {
        if (!value) return;
        canned(std::string(key));
        string(value);
    }
    // The order and widths must match In::date exactly. The calendar is not part of this layout;
    // only the entry with tag 26 adds it, after the date.
    void date(const DateComponents& d) {
        byte(d.isLeapMonth ? 1 : 0);
        i32(d.era.value_or(kUndefinedWide));
        i32(d.year.value_or(kUndefinedWide));
        byte(d.month ? static_cast<std::int8_t>(*d.month) : kUndefinedNarrow);
        byte(d.day ? static_cast<std::int8_t>(*d.day) : kUndefinedNarrow);
    }
    // Moves the buffer out, so it has to be the last call on the object.
    common::Bytes take() { return std::move(bytes_); }

private:
    // Little-endian on every host this runs on.
    void raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    common::Bytes bytes_;
};

// Absent and empty texts are both left out, so an empty nickname comes back as an absent one.
void writeText(Out& out, std::uint16_t tag, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    out.u16(tag);
    out.string(value);
}

// Each item repeats the tag and its own label, then `value` writes the rest. Three phone numbers
// become three entries, and an empty list leaves no trace.
template <class T, class F>
void writeList(Out& out, std::uint16_t tag, const std::vector<contacts::LabeledValue<T>>& list, F&& value) {
    for (const auto& item : list) {
        out.u16(tag);
        out.canned(item.label);
        value(item);
    }
}

// ---- Reading ----

common::Unexpected failure(std::string_view reason) {
    // The code is 1 for each failure made here, so only the reason text tells one from another.
    return common::fail(std::string(kUnarchiveErrorDomain), 1, std::string(reason));
}

// Holds a view and not a copy, so the archive must outlive the reader. The strings and blobs
// handed out are copies and may outlive both.
class In {
public:
    explicit In(std::span<const std::uint8_t> data) : data_(data) {}
    bool atEnd() const { return at_ == data_.size(); }

    common::Result<std::uint16_t> u16(std::string_view reason = "Unable to read tag") {
        std::uint16_t v;
        if (!raw(&v, 2)) return failure(reason);
        return v;
    }
    common::Result<std::int32_t> i32(std::string_view reason) {
        std::int32_t v;
        if (!raw(&v, 4)) return failure(reason);
        return v;
    }
    common::Result<std::int8_t> byte(std::string_view reason = "Unable to read byte") {
        if (atEnd()) return failure(reason);
        return static_cast<std::int8_t>(data_[at_++]);
    }
    // A count of -1 is absent; a count below it, or beyond the data, fails before anything is
    // allocated for it.
    common::Result<std::optional<std::string>> string() {
        auto bytes = TRY(counted("Unable to read string length", "Unable to read string contents"));
        if (!bytes) return std::optional<std::string>();
        std::string s(bytes->begin(), bytes->end());
        // Text that is not valid UTF-8 fails with the same reason as text that is cut short, so it
        // never reaches a contact.
        if (!common::plist::isValidUtf8(s)) return failure("Unable to read string contents");
        return std::optional<std::string>(std::move(s));
    }
    common::Result<std::optional<common::Bytes>> blob() {
        auto bytes = TRY(counted("Unable to read blob length", "Unable to read blob contents"));
        if (!bytes) return std::optional<common::Bytes>();
        return std::optional<common::Bytes>(common::Bytes(bytes->begin(), bytes->end()));
    }
    // A canned string: its text, none for a literal of count -1, or the end marker (`ended`).
    common::Result<std::optional<std::string>> canned(bool& ended) {
        ended = false;
        // Bytes are read as signed, so the cast is needed before comparing with the unsigned
        // codes: a stored 0x80 would otherwise compare as -128.
        auto code = static_cast<std::uint8_t>(TRY(byte("Unable to read canned string tag")));
        if (code == kCannedEndMarker) {
            ended = true;
            return std::optional<std::string>();
        }
        if (code == kCannedLiteral) return string();
        auto text = cannedString(code);
        if (!text) return failure("Invalid byte in canned string.");
        return std::optional<std::string>(std::string(*text));
    }
    common::Result<DateComponents> date() {
        DateComponents d;
        // Any byte other than 0 counts as a leap month, although the writer produces only 0 and 1.
        d.isLeapMonth = TRY(byte("Unable to read isLeapMonth")) != 0;
        auto era = TRY(i32("Unable to read era"));
        auto year = TRY(i32("Unable to read year"));
        auto month = TRY(byte("Unable to read month"));
        auto day = TRY(byte("Unable to read day"));
        if (era != kUndefinedWide) d.era = era;
        if (year != kUndefinedWide) d.year = year;
        if (month != kUndefinedNarrow) d.month = month;
        if (day != kUndefinedNarrow) d.day = day;
        return d;
    }

private:
    bool raw(void* p, std::size_t n) {
        // The subtraction cannot wrap, because the cursor moves only after a check and so never
        // passes the end. Writing it as a sum with `at_` would lose that guarantee for huge sizes.
        if (data_.size() - at_ < n) return false;
        std::memcpy(p, data_.data() + at_, n);
        at_ += n;
        return true;
    }
    // Shared by strings and blobs, which have the same layout. With 3 bytes left, a count of 5
    // fails with the content reason and a count of -2 with the length reason, while 0 gives a
    // present, empty span.
    common::Result<std::optional<std::span<const std::uint8_t>>> counted(std::string_view lengthReason, std::string_view contentReason) {
        auto count = TRY(i32(lengthReason));
        if (count == -1) return std::optional<std::span<const std::uint8_t>>();
        if (count < -1) return failure(lengthReason);
        if (data_.size() - at_ < static_cast<std::size_t>(count)) return failure(contentReason);
        auto bytes = data_.subspan(at_, static_cast<std::size_t>(count));
        at_ += static_cast<std::size_t>(count);
        return std::optional<std::span<const std::uint8_t>>(bytes);
    }

    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

// Reads sound, vibration and the mute flag in the order fastSerialize writes them; the two texts
// may each be absent.
common::Result<contacts::ActivityAlert> readAlert(In& in) {
    contacts::ActivityAlert alert;
    alert.sound = TRY(in.string());
    alert.vibration = TRY(in.string());
    alert.ignoreMute = TRY(in.byte()) != 0;
    return alert;
}

// Key and value pairs up to the end marker; `take` keeps a known key's value and says whether
// it did (the value of another key is read and dropped).
template <class F>
common::Result<void> readPairs(In& in, F&& take) {
    // Each round consumes at least one byte or fails, so data without an end marker cannot loop
    // forever.
    for (;;) {
        bool ended = false;
        auto key = TRY(in.canned(ended));
        if (ended) return {};
        // `take` must consume the value when it returns true and nothing when it returns false.
        // Otherwise the next key would be read from the middle of a value.
        if (!TRY(take(key.value_or("")))) TRY(in.string());
    }
}

// One vector for each kind, so entries of different kinds may be interleaved in the archive and
// still keep their order within a kind.
struct Lists {
    std::vector<contacts::LabeledValue<std::string>> phones, emails, urls, relations;
    std::vector<contacts::LabeledValue<contacts::PostalAddress>> postals;
    std::vector<contacts::LabeledValue<contacts::SocialProfile>> socials;
    std::vector<contacts::LabeledValue<contacts::InstantMessageAddress>> messaging;
    std::vector<contacts::LabeledValue<DateComponents>> dates;
};

// The label comes first for every repeatable tag, so it is read once here before the switch picks
// the layout of the value. A value with count -1 becomes an empty string for phones, e-mails, URLs
// and relations.
common::Result<void> readListEntry(In& in, std::uint16_t tag, Lists& lists) {
    bool ended = false;
    std::optional<std::string> label = TRY(in.canned(ended));
    // Only the encoder of another writer could end a label; such an entry carries no value.
    if (ended) return {};
    switch (tag) {
    case kPhone: lists.phones.push_back({.label = label, .value = TRY(in.string()).value_or("")}); return {};
    case kEmail: lists.emails.push_back({.label = label, .value = TRY(in.string()).value_or("")}); return {};
    case kUrl: lists.urls.push_back({.label = label, .value = TRY(in.string()).value_or("")}); return {};
    case kRelation: {
        TRY(in.string());  // the labelled value's identifier is not restored
        lists.relations.push_back({.label = label, .value = TRY(in.string()).value_or("")});
        return {};
    }
    case kDate: lists.dates.push_back({.label = label, .value = TRY(in.date())}); return {};
    case kPostal: {
        contacts::PostalAddress a;
        const std::pair<std::string_view, std::optional<std::string>*> parts[] = {
            {contacts::kPostalAddressStreetKey, &a.street}, {contacts::kPostalAddressCityKey, &a.city},
            {contacts::kPostalAddressStateKey, &a.state}, {contacts::kPostalAddressPostalCodeKey, &a.postalCode},
            {contacts::kPostalAddressCountryKey, &a.country}, {contacts::kPostalAddressISOCountryCodeKey, &a.isoCountryCode},
            {contacts::kPostalAddressSubLocalityKey, &a.subLocality}, {contacts::kPostalAddressSubAdministrativeAreaKey, &a.subAdministrativeArea}};
        // A key that appears twice overwrites its part, so the last value wins. Unknown keys
        // return false and readPairs drops their values.
        TRY(readPairs(in, [&](const std::string& key) -> common::Result<bool> {
            for (const auto& [name, part] : parts)
                if (key == name) {
                    *part = TRY(in.string());
                    return true;
                }
            return false;
        }));
        lists.postals.push_back({.label = label, .value = std::move(a)});
        return {};
    }
    case kSocial: {
        contacts::SocialProfile p;
        TRY(readPairs(in, [&](const std::string& key) -> common::Result<bool> {
            // The service is written as a canned string, unlike the other values, so it must be
            // caught before the plain string read below, which would take its code byte for part
            // of a count.
            if (key == contacts::kSocialProfileServiceKey) {
                bool end = false;
                p.service = TRY(in.canned(end));
                return true;
            }
            std::optional<std::string>* part = key == contacts::kSocialProfileURLStringKey      ? &p.urlString
                                               : key == contacts::kSocialProfileUsernameKey       ? &p.username
                                               : key == contacts::kSocialProfileUserIdentifierKey ? &p.userIdentifier
                                                                                                  : nullptr;
            if (!part) return false;
            *part = TRY(in.string());
            return true;
        }));
        lists.socials.push_back({.label = label, .value = std::move(p)});
        return {};
    }
    case kInstantMessage: {
        contacts::InstantMessageAddress a;
        TRY(readPairs(in, [&](const std::string& key) -> common::Result<bool> {
            if (key == contacts::kInstantMessageAddressServiceKey) {
                bool end = false;
                a.service = TRY(in.canned(end));
                return true;
            }
            if (key != contacts::kInstantMessageAddressUsernameKey) return false;
            a.username = TRY(in.string());
            return true;
        }));
        // The writer leaves out an absent username or service, and here both are filled with empty
        // text, so absent does not survive a round trip.
        if (!a.username) a.username = "";
        if (!a.service) a.service = "";
        lists.messaging.push_back({.label = label, .value = std::move(a)});
        return {};
    }
    default: return failure("Unrecognized tag value");
    }
}

common::Result<void> readEntry(In& in, std::uint16_t tag, Contact& c, Lists& lists) {
    // The reserved ranges are tested before anything else. The skipped value may be text or
    // binary, since both are a count followed by bytes.
    if (tag >= kReservedSingleFirst && tag <= kReservedSingleLast) {
        TRY(in.blob());
        return {};
    }
    if (tag >= kReservedPairsFirst && tag <= kReservedPairsLast) {
        for (;;) {
            bool ended = false;
            TRY(in.canned(ended));
            if (ended) return {};
            TRY(in.string());
        }
    }
    if (tag == 0) return failure("Uninitialized tag value");
    if (tag == kIdentifier) return failure("Tagged identifier in wrong location.");
    // Finds the contact member for a tag, or a null member pointer when the table lacks it. The
    // tables are consulted before the switch, so a tag listed in them must not also be a case
    // below.
    auto textOf = [tag](const auto& table) -> contacts::StringProperty {
        for (const auto& [t, member] : table)
            if (t == tag) return member;
        return nullptr;
    };
    if (auto member = textOf(kLeadingStrings) ? textOf(kLeadingStrings) : textOf(kTrailingStrings)) {
        // Assigning replaces any earlier value, so with a repeated tag the last one counts, and a
        // count of -1 clears the text again.
        c.*member = TRY(in.string());
        return {};
    }
    switch (tag) {
    case kImageData: c.imageData = TRY(in.blob()); return {};
    case kDiscardedBlob: TRY(in.blob()); return {};
    case kBirthday: c.birthday = TRY(in.date()); return {};
    case kBareNonGregorian: c.nonGregorianBirthday = TRY(in.date()); return {};
    // A byte other than 1 reads as a person instead of failing, and the writer's plain cast relies
    // on Organization having the value 1.
    case kContactType: c.contactType = TRY(in.byte()) == 1 ? contacts::ContactType::Organization : contacts::ContactType::Person; return {};
    case kCallAlert: c.callAlert = TRY(readAlert(in)); return {};
    case kTextAlert: c.textAlert = TRY(readAlert(in)); return {};
    case kNonGregorianBirthday: {
        auto length = TRY(in.i32("Unable to read non gregorian date length"));
        // The length is checked rather than used to skip ahead, so an entry of any other size is
        // refused before its date is read.
        if (length != kNonGregorianLength) return failure("Invalid non gregorian date length");
        DateComponents d = TRY(in.date());
        auto code = static_cast<std::uint8_t>(TRY(in.byte()));
        // The unsigned cast makes a stored -1 read as 255. A number within the limit but without
        // an identifier is accepted and leaves the calendar undefined.
        if (code > kCalendarCount) return failure("Invalid calendar code");
        if (auto calendar = calendarIdentifier(code)) d.calendar = std::string(*calendar);
        c.nonGregorianBirthday = std::move(d);
        return {};
    }
    default: break;
    }
    if (tag >= kPhone && tag <= kDate) return readListEntry(in, tag, lists);
    return failure("Unrecognized tag value");
}

}  // namespace

// A contact with only the identifier "ID" gives 15 bytes: 4 for version and type, 2 + 4 + 2 for
// the identifier, and 3 for the contact type, which is written in every case.
common::Bytes fastSerialize(const Contact& c) {
    Out out;
    out.u16(1);
    out.u16(1);
    writeText(out, kIdentifier, std::optional<std::string>(c.identifier));
    for (const auto& [tag, member] : kLeadingStrings) writeText(out, tag, c.*member);
    if (c.birthday) {
        out.u16(kBirthday);
        out.date(*c.birthday);
    }
    if (c.nonGregorianBirthday) {
        out.u16(kNonGregorianBirthday);
        out.i32(kNonGregorianLength);
        out.date(*c.nonGregorianBirthday);
        out.byte(static_cast<std::int8_t>(calendarNumber(c.nonGregorianBirthday->calendar)));
    }
    out.u16(kContactType);
    out.byte(static_cast<std::int8_t>(c.contactType));
    for (const auto& [tag, member] : kTrailingStrings) writeText(out, tag, c.*member);
    // `alert` points to the optional inside the contact, so `!*alert` asks whether an alert is
    // set, not whether the pointer is null.
    for (const auto& [tag, alert] : {std::pair{kCallAlert, &c.callAlert}, std::pair{kTextAlert, &c.textAlert}}) {
        if (!*alert) continue;
        out.u16(tag);
        out.string((*alert)->sound);
        out.string((*alert)->vibration);
        out.byte((*alert)->ignoreMute ? 1 : 0);
    }
    auto text = [&](const auto& item) { out.string(item.value); };
    writeList(out, kPhone, c.phoneNumbers, text);
    writeList(out, kEmail, c.emailAddresses, text);
    writeList(out, kPostal, c.postalAddresses, [&](const auto& item) {
        const contacts::PostalAddress& a = item.value;
        out.pair(contacts::kPostalAddressStreetKey, a.street);
        out.pair(contacts::kPostalAddressCityKey, a.city);
        out.pair(contacts::kPostalAddressStateKey, a.state);
        out.pair(contacts::kPostalAddressPostalCodeKey, a.postalCode);
        out.pair(contacts::kPostalAddressCountryKey, a.country);
        out.pair(contacts::kPostalAddressISOCountryCodeKey, a.isoCountryCode);
        out.pair(contacts::kPostalAddressSubLocalityKey, a.subLocality);
        out.pair(contacts::kPostalAddressSubAdministrativeAreaKey, a.subAdministrativeArea);
        out.end();
    });
    writeList(out, kUrl, c.urlAddresses, text);
    // The identifier goes before the text, and the reader must consume it even though it does not
    // keep it.
    writeList(out, kRelation, c.contactRelations, [&](const auto& item) {
        out.string(item.identifier);
        out.string(item.value);
    });
    writeList(out, kSocial, c.socialProfiles, [&](const auto& item) {
        const contacts::SocialProfile& p = item.value;
        out.pair(contacts::kSocialProfileURLStringKey, p.urlString);
        out.pair(contacts::kSocialProfileUsernameKey, p.username);
        out.pair(contacts::kSocialProfileUserIdentifierKey, p.userIdentifier);
        // Pairs are matched by key on reading, so the service may come last here; only its canned
        // value needs separate handling.
        if (p.service) {
            out.canned(std::string(contacts::kSocialProfileServiceKey));
            out.canned(p.service);
        }
        out.end();
    });
    writeList(out, kInstantMessage, c.instantMessageAddresses, [&](const auto& item) {
        out.pair(contacts::kInstantMessageAddressUsernameKey, item.value.username);
        if (item.value.service) {
            out.canned(std::string(contacts::kInstantMessageAddressServiceKey));
            out.canned(item.value.service);
        }
        out.end();
    });
    writeList(out, kDate, c.dates, [&](const auto& item) { out.date(item.value); });
    return out.take();
}

common::Result<Contact> fastDeserialize(std::span<const std::uint8_t> archive) {
    In in(archive);
    if (TRY(in.u16()) != 1) return failure("Archive version not supported");
    if (TRY(in.u16()) != 1) return failure("Archive type not supported");
    if (TRY(in.u16()) != kIdentifier) return failure("Archive must start with identifier");
    Contact c;
    c.identifier = TRY(in.string()).value_or("");
    Lists lists;
    // Entries must fill the archive exactly: one stray byte at the end is too short for a tag and
    // fails the whole read.
    while (!in.atEnd()) {
        const std::uint16_t tag = TRY(in.u16());
        TRY(readEntry(in, tag, c, lists));
    }
    // Reached only when no entry failed, so a caller gets either the complete contact or an error,
    // never a partly filled one.
    c.phoneNumbers = std::move(lists.phones);
    c.emailAddresses = std::move(lists.emails);
    c.postalAddresses = std::move(lists.postals);
    c.urlAddresses = std::move(lists.urls);
    c.contactRelations = std::move(lists.relations);
    c.socialProfiles = std::move(lists.socials);
    c.instantMessageAddresses = std::move(lists.messaging);
    c.dates = std::move(lists.dates);
    return c;
}

}  // namespace contactferryd::wire
