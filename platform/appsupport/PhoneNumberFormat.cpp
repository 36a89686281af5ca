/*
 * Parses a number with the given country as its default region, then picks the national or the
 * out-of-country form by comparing that country with the number's own region.
 */
#include "platform/appsupport/PhoneNumberFormat.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <cctype>

namespace platform::appsupport {

std::optional<std::string> copyFormattedPhoneNumber(std::string_view number, std::string_view countryCode) {
    using i18n::phonenumbers::PhoneNumber;
    using i18n::phonenumbers::PhoneNumberUtil;
    std::string region(countryCode);
    // The library's region codes are upper case, so "us" must become "US" both for parsing and for
    // the comparison below. The lambda takes an unsigned char because toupper is undefined for
    // negative values.
    std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return std::toupper(c); });
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    PhoneNumber parsed;
    if (util.Parse(std::string(number), region, &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) return std::nullopt;
    std::string formatted, numberRegion;
    util.GetRegionCodeForNumber(parsed, &numberRegion);
    if (numberRegion == region) util.Format(parsed, PhoneNumberUtil::NATIONAL, &formatted);
    else util.FormatOutOfCountryCallingNumber(parsed, region, &formatted);
    if (formatted.empty()) return std::nullopt;
    return formatted;
}

}  // namespace platform::appsupport
