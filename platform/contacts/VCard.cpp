/*
 * Turns contacts into vCard 3.0 text and back. Writing sends each contact through one shared
 * Writer, which folds long lines and numbers the groups that tie a value to its label. Reading
 * joins folded lines, parses each into a Line and gives those between BEGIN and END to a
 * CardReader, which builds the contact once the card is complete. The two directions must agree on
 * escaping, field order, the "=" marker and the date form, so a change to one side needs its match
 * on the other.
 */
#include "platform/contacts/VCard.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "common/plist/Base64.h"
#include "platform/contacts/ContactProperties.h"

namespace platform::contacts {

namespace {

// ---- Text values ----

std::string escaped(std::string_view text) {
    // Protects the characters that separate fields and lines. A carriage return is dropped, so a
    // line break of either style is written as a backslash and n.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        case '\n': out += "\\n"; break;
        case '\r': break;
        default: out += c;
        }
    }
    return out;
}

// Splits at unescaped ';' (or ',') and unescapes each part.
std::vector<std::string> components(std::string_view value, char separator = ';') {
    // Starts with one part, so an empty value gives one empty part and not none. Callers resize
    // the result to the fields they expect, which makes missing fields empty and drops surplus
    // ones.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Must come before the separator test, or an escaped separator would split the value:
        // a\;b;c gives "a;b" and "c". A backslash at the very end has nothing to escape and is
        // kept.
        if (c == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            parts.back() += (n == 'n' || n == 'N') ? '\n' : n;
        } else if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// For values that are one text: the same unescaping as components(), but a bare ';' or ',' stays
// in the text.
std::string unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            out += (n == 'n' || n == 'N') ? '\n' : n;
        } else {
            out += value[i];
        }
    }
    return out;
}

// For properties where the card cannot tell an empty text from an absent one; both come back as
// absent.
std::optional<std::string> nonEmpty(std::string s) { return s.empty() ? std::nullopt : std::optional<std::string>(std::move(s)); }

// An optional that keeps "absent" apart from "empty": "=" before present text.
std::string marked(const std::optional<std::string>& s) { return s ? "=" + escaped(*s) : std::string(); }
// Runs after components() has unescaped the field. "" gives none, "=" gives a present but empty
// text, and "=x" gives "x".
std::optional<std::string> unmarked(const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s.substr(1)); }

// ---- Dates: [era/]year-month-day with unknown parts left empty ("--05-17") ----

std::string dateText(const DateComponents& d) {
    // A negative number gets the prefix "m" because '-' already separates the parts: year -44,
    // month 3, day 15 becomes "m0044-03-15".
    auto part = [](const std::optional<std::int32_t>& v, int width) {
        if (!v) return std::string();
        // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32
        // bits.
        std::string digits = std::to_string(*v < 0 ? -static_cast<std::int64_t>(*v) : *v);
        if (digits.size() < static_cast<std::size_t>(width)) digits.insert(0, width - digits.size(), '0');
        return (*v < 0 ? "m" : "") + digits;
    };
    // A missing year gives "-", which with the separator forms the leading "--" that vcardDate()
    // looks for. A missing day leaves the end empty, as in "2001-05-".
    return (d.year ? part(d.year, 4) : "-") + "-" + part(d.month, 2) + "-" + part(d.day, 2);
}

// Reads what dateText() writes, the "m" prefix included. Empty text, trailing characters ("12a")
// or a value too large for 64 bits give none.
std::optional<std::int32_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = s.front() == 'm';
    if (negative) s.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return static_cast<std::int32_t>(negative ? -v : v);
}

// "YYYY-MM-DD", "YYYYMMDD", or without the year "--MM-DD"; a part may be empty (unknown).
std::optional<DateComponents> vcardDate(std::string_view text) {
    DateComponents d;
    // Length alone is not enough: "2001-5-7" also has eight characters, and the dash test sends it
    // on to the split form. The compact form has no way to leave a part empty, so all three must
    // be numbers.
    if (text.size() == 8 && text.find('-') == std::string_view::npos) {
        d.year = number(text.substr(0, 4));
        d.month = number(text.substr(4, 2));
        d.day = number(text.substr(6, 2));
        return d.year && d.month && d.day ? std::optional<DateComponents>(d) : std::nullopt;
    }
    std::string_view rest = text;
    // Tested before looking for a dash, because "--05-17" would otherwise be split as an empty
    // year followed by an empty month.
    if (rest.starts_with("--")) {
        rest.remove_prefix(2);
    } else {
        auto dash = rest.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        d.year = number(rest.substr(0, dash));
        rest.remove_prefix(dash + 1);
    }
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    // Unlike in the compact form, a part that is not a number only becomes unknown and the date is
    // still returned.
    d.month = number(rest.substr(0, dash));
    d.day = number(rest.substr(dash + 1));
    return d;
}

// ---- Lines ----

struct Line {
    // Lines of one card with the same group belong together, such as a number and its label. Empty
    // when the line has none.
    std::string group;
    std::string name;  // upper case
    std::map<std::string, std::string> params;  // names upper case
    // Still escaped, because only the reader of a given property knows whether to split it into
    // fields first.
    std::string value;
};

// The character passes as unsigned because std::toupper is undefined for negative values, which
// bytes of UTF-8 text can be where char is signed.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Collects the text of all cards in one buffer. Only the group counter is per card.
class Writer {
public:
    // The value goes in as given, so callers escape it themselves, and params must bring its own
    // leading ';'.
    void line(std::string_view name, std::string_view value, std::string_view group = {}, std::string_view params = {}) {
        std::string text;
        if (!group.empty()) text.append(group).append(".");
        text.append(name).append(params).append(":").append(value);
        // Folded: no physical line above 75 octets, never inside a UTF-8 sequence.
        std::size_t start = 0, limit = 75;
        // Later lines hold 74 octets because their leading space counts towards the 75. A text of
        // 200 ASCII octets is cut into 75, 74 and 51.
        while (text.size() - start > limit) {
            // The cut moves back while the octet that would begin the next line is a UTF-8
            // continuation byte (10xxxxxx). It stays past the start, so each round makes progress
            // even on malformed text.
            std::size_t cut = start + limit;
            while (cut > start + 1 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            out_.append(text, start, cut - start).append("\r\n ");
            start = cut;
            limit = 74;
        }
        out_.append(text, start).append("\r\n");
    }
    // Leaves out empty text as well as absent text, which matches nonEmpty() on the reading side.
    void text(std::string_view name, const std::optional<std::string>& value) {
        if (value && !value->empty()) line(name, escaped(*value));
    }
    std::string nextGroup() { return "item" + std::to_string(++items_); }
    // A present but empty label is still written, so it reads back as present. With no label there
    // is no line, and the value reads back without one.
    void label(const std::string& group, const std::optional<std::string>& label) {
        if (label) line("X-ABLABEL", escaped(*label), group);
    }
    // Moves the buffer out, so this is the last call on a writer.
    std::string take() { return std::move(out_); }
    void resetItems() { items_ = 0; }

private:
    std::string out_;
    int items_ = 0;
};

// The era goes out with an ordinary minus sign, which number() accepts as well as the "m" of the
// date parts.
std::string dateParams(const DateComponents& d) {
    std::string params;
    if (d.calendar) params += ";CALENDAR=" + *d.calendar;
    if (d.era) params += ";X-ERA=" + std::to_string(*d.era);
    if (d.isLeapMonth) params += ";X-LEAP-MONTH=1";
    return params;
}

// Parameters that are absent leave the date's fields as they were.
void applyDateParams(const Line& line, DateComponents& d) {
    if (auto it = line.params.find("CALENDAR"); it != line.params.end()) d.calendar = it->second;
    if (auto it = line.params.find("X-ERA"); it != line.params.end()) d.era = number(it->second);
    if (auto it = line.params.find("X-LEAP-MONTH"); it != line.params.end()) d.isLeapMonth = it->second == "1";
}

// A sound "Chord" with no vibration and ignoreMute set becomes "=Chord;;1".
std::string alertText(const ActivityAlert& a) { return marked(a.sound) + ";" + marked(a.vibration) + ";" + (a.ignoreMute ? "1" : "0"); }

ActivityAlert vcardAlert(const std::string& value) {
    auto parts = components(value);
    // A shorter value is filled up, so missing fields read as no sound, no vibration and not
    // ignoring mute.
    parts.resize(3);
    return {.sound = unmarked(parts[0]), .vibration = unmarked(parts[1]), .ignoreMute = parts[2] == "1"};
}

void writeCard(Writer& w, const Contact& c) {
    // Group names need to be unique only within a card, because each card is read by its own
    // CardReader.
    w.resetItems();
    w.line("BEGIN", "VCARD");
    w.line("VERSION", "3.0");
    auto e = [](const std::optional<std::string>& s) { return escaped(s.value_or("")); };
    // The order is family, given, middle, prefix, suffix. CardReader::single() picks the fields by
    // position.
    w.line("N", e(c.familyName) + ";" + e(c.givenName) + ";" + e(c.middleName) + ";" + e(c.namePrefix) + ";" + e(c.nameSuffix));
    // The display name uses reading order and skips empty parts, so no double spaces arise. It is
    // written for other programs: contactsFromVCard() ignores FN and takes the name from N.
    std::string full;
    for (const auto* part : {&c.namePrefix, &c.givenName, &c.middleName, &c.familyName, &c.nameSuffix})
        if (*part && !(*part)->empty()) full += (full.empty() ? "" : " ") + **part;
    if (full.empty() && c.organizationName) full = *c.organizationName;
    // Uses line() and not text() because vCard 3.0 requires FN even when there is nothing to show.
    w.line("FN", escaped(full));
    w.text("X-MAIDENNAME", c.previousFamilyName);
    w.text("NICKNAME", c.nickname);
    w.text("X-PHONETIC-FIRST-NAME", c.phoneticGivenName);
    w.text("X-PHONETIC-MIDDLE-NAME", c.phoneticMiddleName);
    w.text("X-PHONETIC-LAST-NAME", c.phoneticFamilyName);
    w.text("X-PHONETIC-ORG", c.phoneticOrganizationName);
    w.text("X-PRONUNCIATION-FIRST-NAME", c.pronunciationGivenName);
    w.text("X-PRONUNCIATION-LAST-NAME", c.pronunciationFamilyName);
    // Either name brings out both fields, so a department without an organization still stands in
    // second place: ";Sales".
    if (c.organizationName || c.departmentName) w.line("ORG", e(c.organizationName) + ";" + e(c.departmentName));
    w.text("TITLE", c.jobTitle);
    w.text("NOTE", c.note);
    // Only organizations are marked. A card without this line keeps the type a new Contact starts
    // with.
    if (c.contactType == ContactType::Organization) w.line("X-ABSHOWAS", "COMPANY");
    if (c.birthday) w.line("BDAY", dateText(*c.birthday), {}, dateParams(*c.birthday));
    if (c.nonGregorianBirthday) w.line("X-ALTBDAY", dateText(*c.nonGregorianBirthday), {}, dateParams(*c.nonGregorianBirthday));
    if (c.callAlert) w.line("X-CALL-ALERT", alertText(*c.callAlert));
    if (c.textAlert) w.line("X-TEXT-ALERT", alertText(*c.textAlert));
    w.text("X-PREFERRED-PERSONA", c.preferredPersonaIdentifier);
    w.text("X-PREFERRED-LIKENESS", c.preferredLikenessSource);
    w.text("X-PREFERRED-CHANNEL", c.preferredChannel);
    // From here on each list value gets a group of its own, even without a label, so that its
    // label and extra lines can find it again.
    for (const auto& v : c.phoneNumbers) {
        auto g = w.nextGroup();
        w.line("TEL", escaped(v.value), g);
        w.label(g, v.label);
    }
    for (const auto& v : c.emailAddresses) {
        auto g = w.nextGroup();
        w.line("EMAIL", escaped(v.value), g, ";TYPE=INTERNET");
        w.label(g, v.label);
    }
    for (const auto& v : c.postalAddresses) {
        auto g = w.nextGroup();
        const PostalAddress& a = v.value;
        // The first two of the seven ADR fields, post office box and extended address, are left
        // empty, so the street is at index 2, where address() looks for it.
        w.line("ADR", ";;" + e(a.street) + ";" + e(a.city) + ";" + e(a.state) + ";" + e(a.postalCode) + ";" + e(a.country), g);
        // ADR has no field for these three, so they follow as lines of the same group.
        if (a.isoCountryCode) w.line("X-ABADR", escaped(*a.isoCountryCode), g);
        if (a.subLocality) w.line("X-SUBLOCALITY", escaped(*a.subLocality), g);
        if (a.subAdministrativeArea) w.line("X-SUBADMINISTRATIVEAREA", escaped(*a.subAdministrativeArea), g);
        w.label(g, v.label);
    }
    for (const auto& v : c.urlAddresses) {
        auto g = w.nextGroup();
        w.line("URL", escaped(v.value), g);
        w.label(g, v.label);
    }
    for (const auto& v : c.contactRelations) {
        auto g = w.nextGroup();
        w.line("X-ABRELATEDNAMES", escaped(v.value), g);
        w.label(g, v.label);
    }
    for (const auto& v : c.socialProfiles) {
        auto g = w.nextGroup();
        const SocialProfile& p = v.value;
        // Each field is marked so that an absent one and an empty one stay apart after reading.
        w.line("X-SOCIALPROFILE", marked(p.urlString) + ";" + marked(p.username) + ";" + marked(p.userIdentifier) + ";" + marked(p.service), g);
        w.label(g, v.label);
    }
    for (const auto& v : c.instantMessageAddresses) {
        auto g = w.nextGroup();
        w.line("X-IM", marked(v.value.username) + ";" + marked(v.value.service), g);
        w.label(g, v.label);
    }
    for (const auto& v : c.dates) {
        auto g = w.nextGroup();
        w.line("X-ABDATE", dateText(v.value), g, dateParams(v.value));
        w.label(g, v.label);
    }
    // Base64 contains none of the characters that escaped() changes, so it is written as it is and
    // read back without unescaping. line() folds it like any other value.
    if (c.imageData) w.line("PHOTO", common::plist::base64Encode(*c.imageData), {}, ";ENCODING=b");
    w.line("END", "VCARD");
}

// ---- Reading ----

std::vector<std::string> unfolded(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find('\n', i);
        // The last line may lack its newline. The index then moves past the end and the loop
        // stops.
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(i, end - i);
        // Accepts lines ended by a bare newline as well as by the pair the writer uses.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        i = end + 1;
        // Removes exactly one space or tab, the one folding put in; further blanks belong to the
        // value. Empty lines are dropped, and an indented first line has nothing to join, so it
        // stands alone.
        if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t') && !lines.empty()) lines.back().append(raw.substr(1));
        else if (!raw.empty()) lines.emplace_back(raw);
    }
    return lines;
}

// Splits item1.TEL;TYPE="a:b":555 into group "item1", name "TEL", parameter TYPE with "a:b", and
// value "555".
common::Result<Line> parse(const std::string& text) {
    // The colon that ends the name and parameters is the first outside quotes.
    bool quoted = false;
    std::size_t colon = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        else if (text[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos) return common::fail(common::PlatformError::Malformed, "a vCard line without a colon");
    Line line;
    line.value = text.substr(colon + 1);
    std::vector<std::string> head;
    std::string current;
    quoted = false;
    // Quotes are removed here, while a ';' between them stays part of the parameter.
    for (char c : text.substr(0, colon)) {
        if (c == '"') quoted = !quoted;
        else if (c == ';' && !quoted) head.push_back(std::exchange(current, {}));
        else current += c;
    }
    // The last piece has no ';' after it. Adding it here also means head has at least the name,
    // which front() relies on.
    head.push_back(current);
    std::string name = head.front();
    if (auto dot = name.find('.'); dot != std::string::npos) {
        line.group = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    line.name = upper(name);
    // Starts after the name. A parameter without '=' is kept with an empty value, and a repeated
    // one takes the last value.
    for (std::size_t i = 1; i < head.size(); ++i) {
        auto eq = head[i].find('=');
        if (eq == std::string::npos) line.params[upper(head[i])] = "";
        else line.params[upper(head[i].substr(0, eq))] = head[i].substr(eq + 1);
    }
    return line;
}

// A card's lines applied to a contact; grouped lines gather per group first.
class CardReader {
public:
    // Lists keep the order of the card: a group counts where its first line stands.
    void add(const Line& line) {
        if (line.group.empty()) {
            entries_.push_back({{line}});
            return;
        }
        // The size is read before the entry is added, so it is the new entry's index. For
        // item1.TEL, NOTE, item1.X-ABLABEL the entries are the number with its label, then the
        // note.
        auto [it, added] = groupIndex_.try_emplace(line.group, entries_.size());
        if (added) entries_.emplace_back();
        entries_[it->second].push_back(line);
    }
    Contact finish() {
        // Waits for the whole card because a label may come after its value. The contact is moved
        // out, so a reader serves one card.
        for (const auto& entry : entries_) entry.size() == 1 && entry.front().group.empty() ? single(entry.front()) : grouped(entry);
        return std::move(c_);
    }

private:
    void single(const Line& l) {
        // Plain text properties share one path. Adding one takes a row here and a matching text()
        // call in writeCard().
        static const std::map<std::string, StringProperty, std::less<>> kText = {
            {"X-MAIDENNAME", &Contact::previousFamilyName},
            {"NICKNAME", &Contact::nickname},
            {"X-PHONETIC-FIRST-NAME", &Contact::phoneticGivenName},
            {"X-PHONETIC-MIDDLE-NAME", &Contact::phoneticMiddleName},
            {"X-PHONETIC-LAST-NAME", &Contact::phoneticFamilyName},
            {"X-PHONETIC-ORG", &Contact::phoneticOrganizationName},
            {"X-PRONUNCIATION-FIRST-NAME", &Contact::pronunciationGivenName},
            {"X-PRONUNCIATION-LAST-NAME", &Contact::pronunciationFamilyName},
            {"TITLE", &Contact::jobTitle},
            {"NOTE", &Contact::note},
            {"X-PREFERRED-PERSONA", &Contact::preferredPersonaIdentifier},
            {"X-PREFERRED-LIKENESS", &Contact::preferredLikenessSource},
            {"X-PREFERRED-CHANNEL", &Contact::preferredChannel},
        };
        if (auto it = kText.find(l.name); it != kText.end()) {
            // When a property is repeated in a card, the last line wins.
            c_.*(it->second) = nonEmpty(unescaped(l.value));
        } else if (l.name == "N") {
            auto p = components(l.value);
            p.resize(5);
            c_.familyName = nonEmpty(p[0]);
            c_.givenName = nonEmpty(p[1]);
            c_.middleName = nonEmpty(p[2]);
            c_.namePrefix = nonEmpty(p[3]);
            c_.nameSuffix = nonEmpty(p[4]);
        } else if (l.name == "ORG") {
            auto p = components(l.value);
            p.resize(2);
            c_.organizationName = nonEmpty(p[0]);
            c_.departmentName = nonEmpty(p[1]);
        } else if (l.name == "X-ABSHOWAS") {
            if (upper(l.value) == "COMPANY") c_.contactType = ContactType::Organization;
        } else if (l.name == "BDAY" || l.name == "X-ALTBDAY") {
            auto date = vcardDate(l.value);
            // An unreadable date is skipped and the rest of the card is kept.
            if (!date) return;
            applyDateParams(l, *date);
            (l.name == "BDAY" ? c_.birthday : c_.nonGregorianBirthday) = date;
        } else if (l.name == "X-CALL-ALERT") {
            c_.callAlert = vcardAlert(l.value);
        } else if (l.name == "X-TEXT-ALERT") {
            c_.textAlert = vcardAlert(l.value);
        } else if (l.name == "PHOTO") {
            c_.imageData = common::plist::base64Decode(l.value);
        } else {
            // Handles list values that other programs write without a group, as a group of one
            // with no label. Names known to neither method, VERSION and FN among them, are ignored
            // there.
            grouped({l});
        }
    }

    void grouped(const std::vector<Line>& lines) {
        std::optional<std::string> label;
        // A separate first pass, since the label may stand before or after its value. All values
        // in the group receive it.
        for (const Line& l : lines)
            if (l.name == "X-ABLABEL") label = unescaped(l.value);
        for (const Line& l : lines) {
            if (l.name == "TEL") c_.phoneNumbers.push_back({.label = label, .value = unescaped(l.value)});
            else if (l.name == "EMAIL") c_.emailAddresses.push_back({.label = label, .value = unescaped(l.value)});
            else if (l.name == "URL") c_.urlAddresses.push_back({.label = label, .value = unescaped(l.value)});
            else if (l.name == "X-ABRELATEDNAMES") c_.contactRelations.push_back({.label = label, .value = unescaped(l.value)});
            else if (l.name == "ADR") c_.postalAddresses.push_back({.label = label, .value = address(l, lines)});
            else if (l.name == "X-SOCIALPROFILE") {
                auto p = components(l.value);
                p.resize(4);
                c_.socialProfiles.push_back(
                    {.label = label, .value = {.urlString = unmarked(p[0]), .username = unmarked(p[1]), .userIdentifier = unmarked(p[2]), .service = unmarked(p[3])}});
            } else if (l.name == "X-IM") {
                auto p = components(l.value);
                p.resize(2);
                c_.instantMessageAddresses.push_back({.label = label, .value = {.username = unmarked(p[0]), .service = unmarked(p[1])}});
            } else if (l.name == "X-ABDATE") {
                auto date = vcardDate(l.value);
                if (!date) continue;
                applyDateParams(l, *date);
                c_.dates.push_back({.label = label, .value = *date});
            }
        }
    }

    // Takes the whole group because the country code and the two sub-areas stand on lines beside
    // ADR.
    static PostalAddress address(const Line& adr, const std::vector<Line>& lines) {
        auto p = components(adr.value);
        p.resize(7);
        PostalAddress a{.street = nonEmpty(p[2]), .city = nonEmpty(p[3]), .state = nonEmpty(p[4]), .postalCode = nonEmpty(p[5]), .country = nonEmpty(p[6])};
        for (const Line& l : lines) {
            if (l.name == "X-ABADR") a.isoCountryCode = unescaped(l.value);
            else if (l.name == "X-SUBLOCALITY") a.subLocality = unescaped(l.value);
            else if (l.name == "X-SUBADMINISTRATIVEAREA") a.subAdministrativeArea = unescaped(l.value);
        }
        return a;
    }

    Contact c_;
    // One entry per group or ungrouped line, in card order, which becomes the order of the
    // contact's lists.
    std::vector<std::vector<Line>> entries_;
    // Holds indexes and not pointers, which would be left dangling when entries_ grows.
    std::map<std::string, std::size_t> groupIndex_;
};

}  // namespace

// No contacts give an empty text, which contactsFromVCard() refuses as holding no card.
std::string vCardFromContacts(const std::vector<Contact>& contacts) {
    Writer w;
    for (const Contact& c : contacts) writeCard(w, c);
    return w.take();
}

common::Result<std::vector<Contact>> contactsFromVCard(std::string_view text) {
    std::vector<Contact> cards;
    // Holds a reader exactly while between BEGIN and END, so it also serves as the state that the
    // order checks below rely on.
    std::optional<CardReader> card;
    for (const std::string& raw : unfolded(text)) {
        // Lines outside a card are parsed too, so one without a colon fails the whole text
        // although its content would be ignored.
        Line line = TRY(parse(raw));
        if (line.name == "BEGIN" && upper(line.value) == "VCARD") {
            if (card) return common::fail(common::PlatformError::Malformed, "a vCard begins inside another");
            card.emplace();
        } else if (line.name == "END" && upper(line.value) == "VCARD") {
            if (!card) return common::fail(common::PlatformError::Malformed, "a vCard ends that did not begin");
            cards.push_back(card->finish());
            card.reset();
        } else if (card) {
            card->add(line);
        }
    }
    // A cut-off text fails as a whole, and the complete cards before the cut are not returned.
    if (card) return common::fail(common::PlatformError::Malformed, "a vCard without its end");
    if (cards.empty()) return common::fail(common::PlatformError::Malformed, "no vCard in the text");
    return cards;
}

}  // namespace platform::contacts
