#pragma once
// The shared app-support utilities' phone-number formatter (over the libphonenumber library):
// a number as it is written in a country, e.g. "+14155550123" for "us" -> "(415) 555-0123",
// and a foreign number in its international form.

#include <optional>
#include <string>
#include <string_view>

namespace platform::appsupport {

// None when the number does not parse for the country (a two-letter region code, either case).
std::optional<std::string> copyFormattedPhoneNumber(std::string_view number, std::string_view countryCode);

}  // namespace platform::appsupport
