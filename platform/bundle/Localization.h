#pragma once
// Localized resources of bundles: the wearer's preferred languages and locale (global
// preferences of the mobile user), and the choice among a bundle's localizations for them.
// A bundle's localizations are its "<name>.lproj" folders; its strings tables are property
// lists named "<table>.strings" inside them ("InfoPlist" holds localized Info.plist values).

#include <string>
#include <string_view>
#include <vector>

namespace platform::bundle {

inline constexpr std::string_view kPreferredLanguagesKey = "TamsorLanguages";
inline constexpr std::string_view kLocaleKey = "TamsorLocale";

// In order of preference; empty when unset.
std::vector<std::string> preferredLanguages();
// "en_US" when unset.
std::string currentLocaleIdentifier();

// For the first preference any localization fits, the ones that fit best (best first), as the
// platform's localization-for-preferences choice gives them; empty when none fits any.
std::vector<std::string> localizationsForPreferences(const std::vector<std::string>& localizations,
                                                     const std::vector<std::string>& preferences);

}  // namespace platform::bundle
