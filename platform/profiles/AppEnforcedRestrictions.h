#pragma once
// Restrictions that a built-in app ships with and enforces on itself: a restriction file in the
// app's own framework folder, and the client truth the daemon keeps for each such app.
//
// The file is a property list: {"Restrictions": restriction dictionary,
// "RestrictionsByCountryCode": {country code: restriction dictionary}}. A country's entry, when it
// has one, stands in place of the general restrictions.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace platform::profiles {

// The client type of every app-enforced truth; its truths are never orphan-checked, since the
// daemon sets them again at each start.
inline constexpr std::string_view kAppEnforcedRestrictionsClientType = "com.tamsor.tavrin.app-enforced-restrictions";
inline constexpr std::string_view kAppEnforcedRestrictionsFileName = "TGRestrictions.plist";
inline constexpr std::string_view kAppEnforcedRestrictionsKey = "Restrictions";
inline constexpr std::string_view kAppEnforcedRestrictionsByCountryCodeKey = "RestrictionsByCountryCode";

inline constexpr std::string_view kNewsBundleIdentifier = "com.tamsor.news";
inline constexpr const char* kNewsServicesFrameworkPath = "/System/Library/PrivateFrameworks/NewsServices.framework";

// The restrictions the file at `restrictionFile` (a host path) gives for `countryCode` (none:
// the general ones); none when the file is missing or unreadable, or names none.
std::optional<common::Dictionary> enforcedRestrictionsForBundleID(std::string_view bundleID, const std::filesystem::path& restrictionFile,
                                                                  const std::optional<std::string>& countryCode);

// The client UUID of the app's truth, the same for every run.
std::string clientUUIDForBundleID(std::string_view bundleID);

}  // namespace platform::profiles
