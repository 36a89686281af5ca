#pragma once
// The international preferences library, as the setup app uses it, over ICU and the device's
// data files: region codes and their names, the regions not to offer, the languages of a
// region, language identifiers with a region, the system's languages, and the locale changes
// that follow a choice of language or region (the mobile user's global "TamsorLocale").
// Thread-safe.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

#include "common/core/Result.h"

namespace platform::intlprefs {

// Data files in the device root, property lists holding an array of strings; an absent file
// means none (restricted regions) or the built-in list (system languages).
inline constexpr const char* kRestrictedRegionsFile = "/System/Library/IntlPreferences/RestrictedRegions.plist";
inline constexpr const char* kSystemLanguagesFile = "/System/Library/IntlPreferences/SystemLanguages.plist";

// ISO 3166 two-letter codes, in the platform's order.
std::vector<std::string> isoCountryCodes();
std::vector<std::string> restrictedCountryCodes();
// The region's name in `displayLanguage` (empty: English), capitalized as list entries are;
// empty when the platform has no name for it.
std::string displayNameForRegion(std::string_view region, std::string_view displayLanguage);
// The identifiers of every locale the platform has data for ("fr_CA", "de", ...).
std::vector<std::string> availableLocaleIdentifiers();
// The country part of a locale identifier, canonicalized ("fr_CA" -> "CA"); empty when none.
std::string countryOfLocaleIdentifier(std::string_view identifier);

// The languages people in `region` use, most preferred first (language codes with their script
// where it matters: "zh-Hant"); none for a code that is no region.
std::vector<std::string> preferredLanguagesForRegion(std::string_view region);
// "fr-CA" -> "fr", "zh-Hant-TW" -> "zh-Hant"; none for a bare language.
std::optional<std::string> parentLocaleIdentifierForIdentifier(std::string_view identifier);
// The language identifier with its region set to `region`: "fr" + "CA" -> "fr-CA",
// "en-GB" + "US" -> "en-US", "zh-Hans" + "SG" -> "zh-Hans-SG".
std::string languageIdentifierFromIdentifier(std::string_view identifier, std::string_view region);
// The languages the system can run in, in its order.
std::vector<std::string> systemLanguages();

// Calendar identifiers the system supports; a locale's numbering systems (the Latin digits
// first when its own are others), and its default calendar ("gregorian", "buddhist", ...).
std::vector<std::string> supportedCalendars();
std::vector<std::string> numberingSystemsForLocaleID(std::string_view identifier);
std::optional<std::string> defaultCalendarForLocaleID(std::string_view identifier);
// Their base identifiers (no region), in the same order without repeats.
std::vector<std::string> baseSystemLanguages();
// A language identifier without its region, keeping the script where the language is written in
// more than one ("en-GB" -> "en", "zh-HK" -> "zh-Hant", "zh-Hans-SG" -> "zh-Hans").
std::string baseLanguageIdentifierFromIdentifier(std::string_view identifier);
// A language's name in that language, capitalized as list entries are; empty when the platform
// has none.
std::string languageNameInItself(std::string_view identifier);

// The wearer's locale after choosing `language`: its language and script, the current region
// kept ("fr" with "en_GB" -> "fr_GB").
common::Result<void> setLocaleAfterLanguageChange(std::string_view language);
// The wearer's locale after choosing `region`: the current language kept ("en_US" with "FR" ->
// "en_FR").
common::Result<void> setLocaleAfterRegionChange(std::string_view region);

// Makes `language` the wearer's first preferred language ("TamsorLanguages"), followed by
// `fallback` when given and different, then the languages preferred before (no duplicates).
common::Result<void> setLanguageToPreferredLanguages(std::string_view language, std::optional<std::string_view> fallback);
// Takes the phone's archived international preferences: its "TamsorLanguages" (an array of at
// most 64 strings, else refused) and, when present, its "TamsorLocale" (a string).
common::Result<void> setArchivedPreferences(const common::Dictionary& preferences);

// Compares names as `locale` (none: the root collation) sorts them, runs of digits by value, and
// names the collation finds equal by their bytes, so that the order is total.
class NameCollator {
public:
    explicit NameCollator(std::optional<std::string> locale);
    ~NameCollator();
    NameCollator(NameCollator&&) noexcept;
    NameCollator& operator=(NameCollator&&) noexcept;
    int compare(std::string_view a, std::string_view b) const;
    bool operator()(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::intlprefs
