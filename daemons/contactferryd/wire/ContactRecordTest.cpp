// The contact record message and the contact: what travels, how undefined date parts and
// calendars are carried, which lists go even empty, and the message's own reading rules.

#include "daemons/contactferryd/wire/ContactRecord.h"

#include <gtest/gtest.h>

#include "platform/contacts/ContactsConstants.h"
#include "platform/pb/DataWriter.h"

namespace contactferryd::wire {
namespace {

namespace contacts = platform::contacts;
using contactferry::ABSPBContact;
using contactferry::ABSPBDate;
using contactferry::ABSPBDateCalendar;

// Gives null when the bytes cannot be parsed, so the tests either assert on the result or
// dereference it only where parsing is expected to work.
std::shared_ptr<ABSPBContact> throughTheWire(const ABSPBContact& m) { return ABSPBContact::fromData(m.data()); }

// Checks the message at both ends: the object toPBContact builds still tells an empty list from a
// missing one, while the written bytes do not.
TEST(ContactRecordTest, AContactWithOnlyAnIdentifierIsOnlyThatAndEmptyListsTravelAsThePartSays) {
    contacts::Contact c;
    c.identifier = "ID";
    auto m = toPBContact(c);
    // Phone numbers and e-mails go as (empty) lists, addresses and URLs not at all.
    ASSERT_TRUE(m->phoneNumbers() && m->emails());
    EXPECT_EQ(m->phoneNumbersCount(), 0u);
    EXPECT_FALSE(m->addresses());
    EXPECT_FALSE(m->urls());
    // An empty list is not written: only the identifier is.
    platform::pb::DataWriter expected;
    // Builds the expected bytes by hand from field 1 alone, so any extra field written for an
    // unset property makes the comparison fail.
    platform::pb::writeStringField(expected, "ID", 1);
    EXPECT_EQ(m->data(), expected.data());
    auto back = throughTheWire(*m);
    ASSERT_TRUE(back);
    // The list that was present with a count of 0 before writing is absent after reading, because
    // nothing on the wire stood for it.
    EXPECT_FALSE(back->phoneNumbers());
    const contacts::Contact read = toContact(*back);
    EXPECT_EQ(read.identifier, "ID");
    // Comparing with a blank contact passes although the identifiers differ, so sameProperties
    // leaves the identifier out and it needs its own check above.
    EXPECT_TRUE(contacts::sameProperties(read, contacts::Contact{}));
}

// A property set here has to survive both conversions and the wire. One that toPBContact or
// toContact forgot would show up in the final comparison.
TEST(ContactRecordTest, EveryCarriedPropertyComesBack) {
    contacts::Contact c;
    c.identifier = "ID";
    c.givenName = "Anna";
    c.nickname = "";  // an empty string is sent
    c.note = "note";
    c.phonemeData = "ph";
    c.preferredChannel = "ch";
    c.callAlert = contacts::ActivityAlert{.sound = "bell", .ignoreMute = true};
    c.phoneNumbers = {{.label = std::string(contacts::kLabelMobile), .value = "600"}};
    c.emailAddresses = {{.label = std::nullopt, .value = "a@example.com"}};
    c.urlAddresses = {{.label = "site", .value = "https://example.com"}};
    c.postalAddresses = {{.label = std::string(contacts::kLabelWork), .value = {.street = "Main", .isoCountryCode = "pl", .subLocality = "Old"}}};
    // The calendar is set explicitly because toContact marks a birthday as Gregorian; left
    // undefined here, it would come back different from the original.
    c.birthday = contacts::DateComponents{.calendar = std::string(contacts::kCalendarGregorian), .year = 1980, .month = 2, .day = 29};
    auto back = throughTheWire(*toPBContact(c));
    ASSERT_TRUE(back);
    // The empty nickname must arrive as a present empty string, not as an absent one.
    EXPECT_EQ(back->nickname(), "");
    EXPECT_TRUE(contacts::sameProperties(toContact(*back), c));
}

TEST(ContactRecordTest, UndefinedDatePartsTravelAsMinusOneAndCalendarsByNumber) {
    contacts::Contact c;
    // With no calendar and no year, this birthday shows both defaults at once: the message says
    // GREGORIAN and carries -1 for the year.
    c.birthday = contacts::DateComponents{.month = 5, .day = 17};
    c.nonGregorianBirthday = contacts::DateComponents{.calendar = std::string(contacts::kCalendarHebrew), .year = 5740, .month = 6, .day = 12, .isLeapMonth = true};
    auto m = toPBContact(c);
    EXPECT_EQ(m->birthday()->calendar(), ABSPBDateCalendar::GREGORIAN);
    EXPECT_EQ(m->birthday()->year(), -1);
    EXPECT_FALSE(m->birthday()->hasEra());
    EXPECT_EQ(m->nonGregorianBirthday()->calendar(), ABSPBDateCalendar::HEBREW);
    EXPECT_EQ(m->nonGregorianBirthday()->era(), -1);
    const contacts::Contact back = toContact(*throughTheWire(*m));
    // The -1 year turns back into an undefined one, but the calendar does not: it was undefined in
    // the source and returns as Gregorian.
    EXPECT_EQ(back.birthday, (contacts::DateComponents{.calendar = std::string(contacts::kCalendarGregorian), .month = 5, .day = 17}));
    EXPECT_EQ(back.nonGregorianBirthday, c.nonGregorianBirthday);

    // A received birthday is Gregorian whatever its number; an unknown calendar number, 0 or
    // one out of the table, gives a date without a calendar.
    for (std::int32_t number : {0, 17, 99, -3}) {
        SCOPED_TRACE(number);
        ABSPBContact received;
        auto bday = std::make_shared<ABSPBDate>();
        // Hebrew is chosen on purpose, to show that the received number of a birthday is ignored.
        bday->setCalendar(ABSPBDateCalendar::HEBREW);
        bday->setDay(3);
        received.setBirthday(bday);
        auto other = std::make_shared<ABSPBDate>();
        // The cast puts numbers into the message that the enum may not name, as a different sender
        // could.
        other->setCalendar(static_cast<ABSPBDateCalendar>(number));
        other->setMonth(4);
        received.setNonGregorianBirthday(other);
        const contacts::Contact read = toContact(*throughTheWire(received));
        EXPECT_EQ(read.birthday->calendar, std::string(contacts::kCalendarGregorian));
        EXPECT_EQ(read.birthday->day, 3);
        EXPECT_EQ(read.nonGregorianBirthday->calendar, std::nullopt);
        EXPECT_EQ(read.nonGregorianBirthday->month, 4);
    }
}

// Three reading rules in one test: field 40 is passed over, the second alert in field 22 replaces
// the first, and cut data gives null.
TEST(ContactRecordTest, ReadingSkipsUnknownFieldsTakesTheLastOfARepeatedFieldAndFailsOnTruncation) {
    platform::pb::DataWriter w;
    platform::pb::writeStringField(w, "ID", 1);
    platform::pb::writeStringField(w, "unknown", 40);
    auto first = std::make_shared<contactferry::ABSPBAlert>();
    first->setSound("one");
    auto second = std::make_shared<contactferry::ABSPBAlert>();
    second->setSound("two");
    platform::pb::writeSubmessage(w, *first, 22);
    platform::pb::writeSubmessage(w, *second, 22);
    auto read = ABSPBContact::fromData(w.data());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->callAlert()->sound(), "two");

    ABSPBContact withBirthday;
    auto b = std::make_shared<ABSPBDate>();
    b->setYear(1999);
    withBirthday.setBirthday(b);
    common::Bytes data = withBirthday.data();
    // The birthday is a length-prefixed submessage, so with the last byte gone its stated length
    // runs one byte past the end of the data.
    data.pop_back();
    EXPECT_FALSE(ABSPBContact::fromData(data));
}

}  // namespace
}  // namespace contactferryd::wire
