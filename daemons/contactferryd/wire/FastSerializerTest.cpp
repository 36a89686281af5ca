// The fast contact encoding: its layout byte by byte where the format fixes it, every property
// through a write and a read, and each way an archive can be malformed failing with its reason.

#include "daemons/contactferryd/wire/FastSerializer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "daemons/contactferryd/wire/FastArchiveTesting.h"
#include "platform/contacts/ContactsConstants.h"

namespace contactferryd::wire {
namespace {

namespace contacts = platform::contacts;
using contacts::Contact;

using Bytes = testing::FastArchive;

Contact full() {
    Contact c;
    c.identifier = "ID-1";
    c.namePrefix = "Dr.";
    c.givenName = "Anna";
    c.middleName = "B";
    c.familyName = "Kowalska";
    c.previousFamilyName = "Nowak";
    c.nameSuffix = "PhD";
    c.nickname = "Ania";
    c.organizationName = "Widgets";
    c.departmentName = "R&D";
    c.jobTitle = "Engineer";
    c.note = "zażółć";
    c.phoneticOrganizationName = "w";
    c.phoneticFamilyName = "k";
    c.phoneticGivenName = "a";
    c.phoneticMiddleName = "b";
    c.pronunciationGivenName = "pa";
    c.pronunciationFamilyName = "pk";
    c.phonemeData = "ph";
    c.preferredPersonaIdentifier = "persona";
    c.preferredLikenessSource = "likeness";
    c.preferredChannel = "channel";
    c.contactType = contacts::ContactType::Organization;
    c.birthday = contacts::DateComponents{.year = 1980, .month = 2, .day = 29};
    c.nonGregorianBirthday = contacts::DateComponents{.calendar = std::string(contacts::kCalendarHebrew), .era = 1, .year = 5740, .month = 6, .day = 12, .isLeapMonth = true};
    c.callAlert = contacts::ActivityAlert{.sound = "bell", .vibration = std::nullopt, .ignoreMute = true};
    c.textAlert = contacts::ActivityAlert{.sound = std::nullopt, .vibration = "buzz", .ignoreMute = false};
    c.phoneNumbers = {{.label = std::string(contacts::kLabelMobile), .value = "600"}, {.label = std::nullopt, .value = "112"}};
    c.emailAddresses = {{.label = "custom label", .value = "a@example.com"}};
    c.postalAddresses = {{.label = std::string(contacts::kLabelHome),
                          .value = {.street = "Długa 1", .city = "", .isoCountryCode = "pl", .subAdministrativeArea = "krakowski"}}};
    c.urlAddresses = {{.label = std::string(contacts::kLabelHomePage), .value = "https://example.com"}};
    c.contactRelations = {{.label = "_$!<Sister>!$_", .value = "Ewa"}};
    c.socialProfiles = {{.label = std::nullopt, .value = {.urlString = "https://s", .username = "anna", .service = std::string(contacts::kSocialProfileServiceTwitter)}},
                        {.label = std::nullopt, .value = {.service = "Elsewhere"}}};
    c.instantMessageAddresses = {{.label = std::nullopt, .value = {.username = "ak", .service = std::string(contacts::kInstantMessageServiceSkype)}}};
    c.dates = {{.label = std::string(contacts::kLabelAnniversary), .value = {.month = 6, .day = 1}}};
    return c;
}

TEST(FastSerializerTest, EveryPropertySurvivesAWriteAndARead) {
    const Contact written = full();
    auto back = fastDeserialize(fastSerialize(written));
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(back->identifier, "ID-1");
    EXPECT_TRUE(contacts::sameProperties(*back, written));
    EXPECT_EQ(back->nonGregorianBirthday, written.nonGregorianBirthday);
    EXPECT_EQ(back->socialProfiles, written.socialProfiles);
    EXPECT_EQ(back->postalAddresses, written.postalAddresses);
}

TEST(FastSerializerTest, TheLayoutIsTheFormats) {
    Contact c;
    c.identifier = "X";
    c.nickname = "";  // empty: not written
    c.birthday = contacts::DateComponents{.month = 5, .day = 17};
    c.phoneNumbers = {{.label = std::string(contacts::kLabelHome), .value = "1"}, {.label = "mine", .value = "2"}};
    const common::Bytes expected = Bytes{}
                                       .header("X")
                                       .u16(15).byte(0).i32(INT32_MIN).i32(INT32_MIN).byte(5).byte(17)
                                       .u16(17).byte(0)
                                       .u16(0x8001).byte(46).str("1")
                                       .u16(0x8001).byte(255).str("mine").str("2")
                                       .b;
    EXPECT_EQ(fastSerialize(c), expected);
    auto back = fastDeserialize(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->birthday, (contacts::DateComponents{.month = 5, .day = 17}));
    EXPECT_FALSE(back->nickname);
}

TEST(FastSerializerTest, CalendarsTravelByCodeAndAnUnknownOneAsNone) {
    for (const auto& [calendar, code] : {std::pair<std::optional<std::string>, std::uint8_t>{std::string(contacts::kCalendarHebrew), 7},
                                         {std::string("martian"), 0}, {std::nullopt, 0}}) {
        Contact c;
        c.identifier = "X";
        c.nonGregorianBirthday = contacts::DateComponents{.calendar = calendar, .year = 1, .month = 1, .day = 1};
        const common::Bytes archive = fastSerialize(c);
        // Header and identifier (11 bytes), tag and length (6), the record (11), then the code.
        ASSERT_GT(archive.size(), 28u);
        EXPECT_EQ(archive[28], code);
        auto back = fastDeserialize(archive);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->nonGregorianBirthday->calendar, code ? calendar : std::nullopt);
    }
}

TEST(FastSerializerTest, SkippableEntriesAreSkipped) {
    const common::Bytes archive = Bytes{}
                                      .header()
                                      .u16(14).str("dropped")
                                      .u16(300).str("reserved")
                                      .u16(0x8010).byte(46).str("x").byte(254)
                                      .u16(0x8003).byte(255).i32(-1).byte(74).str("Main St").byte(255).str("unknownKey").str("v").byte(254)
                                      .b;
    auto back = fastDeserialize(archive);
    ASSERT_TRUE(back) << back.error().description();
    ASSERT_EQ(back->postalAddresses.size(), 1u);
    EXPECT_EQ(back->postalAddresses[0].label, std::nullopt);
    EXPECT_EQ(back->postalAddresses[0].value, (contacts::PostalAddress{.street = "Main St"}));
    auto onlyIdentifier = fastDeserialize(Bytes{}.header("ONLY").b);
    ASSERT_TRUE(onlyIdentifier);
    EXPECT_EQ(onlyIdentifier->identifier, "ONLY");
    EXPECT_EQ(onlyIdentifier->contactType, contacts::ContactType::Person);
}

TEST(FastSerializerTest, MalformedArchivesFailWithTheirReason) {
    const std::string bad = "\xC3\x28";
    struct Case {
        const char* reason;
        common::Bytes archive;
    } cases[] = {
        {"Archive version not supported", Bytes{}.u16(2).u16(1).u16(1).str("X").b},
        {"Archive type not supported", Bytes{}.u16(1).u16(2).u16(1).str("X").b},
        {"Archive must start with identifier", fastSerialize(Contact{})},
        {"Uninitialized tag value", Bytes{}.header().u16(0).b},
        {"Tagged identifier in wrong location.", Bytes{}.header().u16(1).str("Y").b},
        {"Unrecognized tag value", Bytes{}.header().u16(512).str("x").b},
        {"Unrecognized tag value", Bytes{}.header().u16(0x8009).b},
        {"Unable to read tag", Bytes{}.header().byte(7).b},
        {"Unable to read tag", Bytes{}.u16(1).b},
        {"Unable to read byte", Bytes{}.header().u16(17).b},
        {"Unable to read string length", Bytes{}.header().u16(2).byte(1).b},
        {"Unable to read string contents", Bytes{}.header().u16(2).i32(5).raw("ab", 2).b},
        {"Unable to read string contents", Bytes{}.header().u16(2).str(bad).b},
        // A count far beyond the data fails before anything is allocated for it.
        {"Unable to read string contents", Bytes{}.header().u16(2).i32(0x7FFFFFFF).b},
        {"Unable to read string length", Bytes{}.header().u16(2).i32(-2).b},
        {"Unable to read blob contents", Bytes{}.header().u16(13).i32(9).b},
        {"Unable to read blob length", Bytes{}.header().u16(13).i32(-5).b},
        {"Unable to read isLeapMonth", Bytes{}.header().u16(15).b},
        {"Unable to read era", Bytes{}.header().u16(15).byte(0).byte(1).b},
        {"Unable to read year", Bytes{}.header().u16(15).byte(0).i32(1).b},
        {"Unable to read month", Bytes{}.header().u16(15).byte(0).i32(1).i32(1).b},
        {"Unable to read day", Bytes{}.header().u16(15).byte(0).i32(1).i32(1).byte(1).b},
        {"Unable to read non gregorian date length", Bytes{}.header().u16(26).byte(12).b},
        {"Invalid non gregorian date length", Bytes{}.header().u16(26).i32(11).b},
        {"Invalid calendar code", Bytes{}.header().u16(26).i32(12).byte(0).i32(1).i32(1).byte(1).byte(1).byte(99).b},
        {"Unable to read canned string tag", Bytes{}.header().u16(0x8001).b},
        {"Invalid byte in canned string.", Bytes{}.header().u16(0x8001).byte(0).b},
        {"Invalid byte in canned string.", Bytes{}.header().u16(0x8001).byte(104).b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        auto result = fastDeserialize(c.archive);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().domain(), kUnarchiveErrorDomain);
        EXPECT_EQ(result.error().localizedDescription(), c.reason);
    }
}

}  // namespace
}  // namespace contactferryd::wire
