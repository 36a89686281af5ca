/*
 * Runs a table of numbers and countries through the formatter and compares the exact text, or none
 * for input that does not parse. One British number is formatted both from home and from abroad.
 */
#include "platform/appsupport/PhoneNumberFormat.h"

#include <gtest/gtest.h>

namespace platform::appsupport {
namespace {

TEST(PhoneNumberFormatTest, NumbersAreWrittenAsTheCountryWritesThem) {
    struct Case {
        const char* number;
        const char* country;
        std::optional<std::string> expected;
    } cases[] = {
        {"+14155550123", "us", "(415) 555-0123"},
        {"4155550123", "US", "(415) 555-0123"},
        {"+442079460018", "gb", "020 7946 0018"},
        {"+442079460018", "us", "011 44 20 7946 0018"},
        {"not a number", "us", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(copyFormattedPhoneNumber(c.number, c.country), c.expected) << c.number << " " << c.country;
}

}  // namespace
}  // namespace platform::appsupport
