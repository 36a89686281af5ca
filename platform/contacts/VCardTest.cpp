// vCard 3.0: every property that travels between devices survives a write and a read, cards
// are split and folded as the format says, and malformed text fails.

#include "platform/contacts/VCard.h"

#include <gtest/gtest.h>

#include "platform/contacts/ContactsConstants.h"

namespace platform::contacts {
namespace {

// Builds the fixture of the round trip. The names and the organization carry a semicolon, a comma
// and a backslash, which the format uses as separators or escapes, so a missing escape on either
// side shows as a changed value.
Contact everything() {
    Contact c;
    c.namePrefix = "Dr.";
    c.givenName = "Anna; Maria";
    c.middleName = "B,";
    c.familyName = "Kowalska\\Nowak";
    c.previousFamilyName = "Zielinska";
    c.nameSuffix = "PhD";
    c.nickname = "Ania";
    c.organizationName = "Widgets; Ltd";
    c.departmentName = "R&D";
    c.jobTitle = "Engineer";
    // The note has a line break to escape and is longer than 75 octets, with two-octet letters, so
    // it goes through escaping, folding and UTF-8 at once.
    c.note = "Line one\nLine two with a long tail of text: zażółć gęślą jaźń, żółw, źdźbło, ćma, ślimak, łąka, ósemka";
    c.phoneticGivenName = "AH-nah";
    c.phoneticMiddleName = "bee";
    c.phoneticFamilyName = "koh-VAHL-skah";
    c.phoneticOrganizationName = "WID-jets";
    c.pronunciationGivenName = "Anna";
    c.pronunciationFamilyName = "Kowalska";
    c.preferredPersonaIdentifier = "persona-1";
    c.preferredLikenessSource = "likeness-2";
    c.preferredChannel = "messages";
    c.contactType = ContactType::Organization;
    c.birthday = DateComponents{.calendar = std::string(kCalendarGregorian), .year = 1980, .month = 2, .day = 29};
    // The era and the leap month have no place in a plain year-month-day date, so this value is
    // lost unless the writer carries them separately.
    c.nonGregorianBirthday = DateComponents{.calendar = std::string(kCalendarHebrew), .era = 1, .year = 5740, .month = 6, .day = 12, .isLeapMonth = true};
    c.callAlert = ActivityAlert{.sound = "bell", .vibration = std::nullopt, .ignoreMute = true};
    // An absent sound stands beside an empty vibration: within an alert the two states must stay
    // distinct, although an empty text property of a contact reads back as absent.
    c.textAlert = ActivityAlert{.sound = std::nullopt, .vibration = "", .ignoreMute = false};
    // A zero octet and octets above 0x7f cannot stand in a text line as they are, so the image has
    // to pass through an encoding and back.
    c.imageData = common::Bytes{0xff, 0xd8, 0x00, 0x01, 0x7f, 0x80};
    // The second number has no label and must come back with none, not with an empty one.
    c.phoneNumbers = {{.label = std::string(kLabelMobile), .value = "+48 600 100 200"}, {.label = std::nullopt, .value = "112"}};
    c.emailAddresses = {{.label = std::string(kLabelWork), .value = "anna@example.com"}};
    c.postalAddresses = {{.label = std::string(kLabelHome),
                          .value = {.street = "ul. Długa 1\nm. 2", .city = "Kraków", .state = "Małopolska", .postalCode = "30-001", .country = "Poland",
                                    .isoCountryCode = "pl", .subLocality = "Stare Miasto", .subAdministrativeArea = "krakowski"}}};
    c.urlAddresses = {{.label = std::string(kLabelHomePage), .value = "https://example.com/a,b;c"}};
    c.contactRelations = {{.label = "_$!<Sister>!$_", .value = "Ewa"}};
    c.socialProfiles = {{.label = std::nullopt,
                         .value = {.urlString = "https://social.example/anna", .username = "anna", .userIdentifier = std::nullopt,
                                   .service = std::string(kSocialProfileServiceTwitter)}}};
    c.instantMessageAddresses = {{.label = std::string(kLabelOther), .value = {.username = "anna.k", .service = std::string(kInstantMessageServiceSkype)}}};
    // A date without a year: the gap must survive too, not turn into a year zero.
    c.dates = {{.label = std::string(kLabelAnniversary), .value = {.year = std::nullopt, .month = 6, .day = 1}}};
    return c;
}

// Labelled values read back get no identifier: compare the rest.
template <class T>
void dropIdentifiers(std::vector<LabeledValue<T>>& list) {
    for (auto& v : list) v.identifier.clear();
}

TEST(VCardTest, EveryTravellingPropertySurvivesAWriteAndARead) {
    const Contact written = everything();
    auto read = contactsFromVCard(vCardFromContacts({written}));
    ASSERT_TRUE(read) << read.error().description();
    ASSERT_EQ(read->size(), 1u);
    Contact back = read->front();
    // The whole comparison comes first; the single ones below name the property that differs when
    // it fails.
    EXPECT_TRUE(sameProperties(back, written));
    EXPECT_EQ(back.givenName, written.givenName);
    EXPECT_EQ(back.note, written.note);
    EXPECT_EQ(back.nonGregorianBirthday, written.nonGregorianBirthday);
    EXPECT_EQ(back.callAlert, written.callAlert);
    EXPECT_EQ(back.textAlert, written.textAlert);
    EXPECT_EQ(back.postalAddresses, written.postalAddresses);
    EXPECT_EQ(back.dates, written.dates);
}

TEST(VCardTest, StoreKeptPropertiesAndTheThumbnailAreNotWritten) {
    Contact c;
    c.identifier = "ID-1";
    c.givenName = "Jan";
    c.thumbnailImageData = common::Bytes{1, 2, 3};
    c.phonemeData = "phonemes";
    c.linkIdentifier = "L";
    c.modificationDate = 1234;
    auto read = contactsFromVCard(vCardFromContacts({c}));
    ASSERT_TRUE(read);
    const Contact& back = read->front();
    EXPECT_EQ(back.identifier, "");
    // The name shows that the card itself was read, so the absent properties around it were left
    // out and not lost with an empty card.
    EXPECT_EQ(back.givenName, "Jan");
    EXPECT_FALSE(back.thumbnailImageData);
    EXPECT_FALSE(back.phonemeData);
    EXPECT_FALSE(back.linkIdentifier);
    EXPECT_FALSE(back.modificationDate);
}

TEST(VCardTest, LongLinesFoldAt75OctetsWithoutSplittingACharacter) {
    Contact c;
    // With "NOTE:" in front, the 40 letters end at octet 45 and the first accented word and its
    // space at 64. Five more two-octet letters reach 74, so a cut at exactly 75 would fall inside
    // the sixth.
    c.note = std::string(40, 'x') + "ąęćłńóśźż ąęćłńóśźż ąęćłńóśźż ąęćłńóśźż ąęćłńóśźż";
    const std::string text = vCardFromContacts({c});
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        // The count leaves out the line break but includes the leading space of a continuation,
        // because start then points at that space.
        EXPECT_LE(end - start, 75u);
        // A continuation never starts inside a UTF-8 sequence.
        if (end + 3 < text.size() && text[end + 2] == ' ') {
            // Octets of the form 10xxxxxx continue a UTF-8 character. The octet at end + 2 is the
            // fold's space, so the one at end + 3 is the first of the content.
            EXPECT_NE(static_cast<unsigned char>(text[end + 3]) & 0xC0, 0x80);
        }
        start = end + 2;
    }
    EXPECT_EQ(contactsFromVCard(text)->front().note, c.note);
}

TEST(VCardTest, CardsOfOtherWritersAreRead) {
    // The first card ends its lines with a bare line feed up to its last line, groups a number
    // with its label by the "item1." prefix, and folds the note; the second gives just two parts
    // of the name.
    const std::string text =
        "BEGIN:VCARD\nVERSION:3.0\nN:Doe;John;;;\nFN:John Doe\nitem1.TEL;type=CELL:555 0100\nitem1.X-ABLabel:_$!<Mobile>!$_\n"
        "TEL;type=HOME:555 0101\nBDAY:--05-17\nNOTE:folded\n  across lines\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Roe;Jane\r\nEND:VCARD\r\n";
    auto read = contactsFromVCard(text);
    ASSERT_TRUE(read) << read.error().description();
    ASSERT_EQ(read->size(), 2u);
    const Contact& john = (*read)[0];
    EXPECT_EQ(john.givenName, "John");
    EXPECT_EQ(john.familyName, "Doe");
    ASSERT_EQ(john.phoneNumbers.size(), 2u);
    EXPECT_EQ(john.phoneNumbers[0].value, "555 0100");
    EXPECT_EQ(john.phoneNumbers[0].label, std::string(kLabelMobile));
    // The type parameter alone gives no label: the first number gets its label from the X-ABLabel
    // line of its group, and this one has no such line.
    EXPECT_EQ(john.phoneNumbers[1].label, std::nullopt);
    // A birthday without a year.
    EXPECT_EQ(john.birthday, (DateComponents{.month = 5, .day = 17}));
    // The first space after the line break belongs to the fold and is dropped; the second is text
    // and keeps the words apart.
    EXPECT_EQ(john.note, "folded across lines");
    EXPECT_EQ((*read)[1].givenName, "Jane");
}

TEST(VCardTest, MalformedTextFails) {
    // Each text breaks one rule. In the nested case the begin and end lines balance, so counting
    // them would not be enough to reject it.
    const std::pair<const char*, const char*> cases[] = {
        {"empty", ""},
        {"no card", "VERSION:3.0\r\n"},
        {"no end", "BEGIN:VCARD\r\nN:Doe;John\r\n"},
        {"a line without a colon", "BEGIN:VCARD\r\nN Doe\r\nEND:VCARD\r\n"},
        {"a card inside a card", "BEGIN:VCARD\r\nBEGIN:VCARD\r\nEND:VCARD\r\nEND:VCARD\r\n"},
        {"an end without a card", "END:VCARD\r\n"},
    };
    for (const auto& [what, text] : cases) {
        // Names the case in a failure's output, since the assertion below is the same line for the
        // whole table.
        SCOPED_TRACE(what);
        EXPECT_FALSE(contactsFromVCard(text));
    }
}

}  // namespace
}  // namespace platform::contacts
