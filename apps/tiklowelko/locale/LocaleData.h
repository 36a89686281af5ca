#pragma once
// The region list's data: one entry per country or region (its name in the display language
// and its code), the data source that splits them into the suggested ones (the country guess's)
// and all others, each sorted as the display language sorts names, and the utilities that
// join a language with a region and apply a chosen language or region to the device. Main
// thread, except setLocaleAfterRegionChange.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/intlprefs/IntlPreferences.h"

namespace tiklowelko {

struct WelkoLocaleCountry {
    std::string name;
    std::string code;

    // Entries are the same region when their codes are.
    bool operator==(const WelkoLocaleCountry& other) const { return code == other.code; }
    // "<code>: <name>".
    std::string description() const { return code + ": " + name; }

    // Orders entries by name as `locale` sorts them (none: without a locale).
    static std::function<bool(const WelkoLocaleCountry&, const WelkoLocaleCountry&)> comparatorForLocale(
        std::optional<std::string> locale);
};

class WelkoLocaleDataSource {
public:
    static std::unique_ptr<WelkoLocaleDataSource> newWithLanguage(std::optional<std::string> language);

    const std::string& language() const { return language_; }
    // None, or the language the lists have, changes nothing; any other rebuilds them.
    void setLanguage(std::optional<std::string> language);
    void reloadData();

    std::size_t numberOfRecommendedLocales() const { return suggestedCountries_.size(); }
    std::size_t numberOfOtherLocales() const { return moreCountries_.size(); }
    const WelkoLocaleCountry& recommendedLocaleAtIndex(std::size_t index) const { return suggestedCountries_.at(index); }
    const WelkoLocaleCountry& otherLocaleAtIndex(std::size_t index) const { return moreCountries_.at(index); }
    const std::vector<WelkoLocaleCountry>& suggestedCountries() const { return suggestedCountries_; }
    const std::vector<WelkoLocaleCountry>& moreCountries() const { return moreCountries_; }

private:
    std::string language_;
    bool built_ = false;
    std::vector<WelkoLocaleCountry> suggestedCountries_;
    std::vector<WelkoLocaleCountry> moreCountries_;
};

struct OYLanguageUtility {
    // The language with the region set; the language alone when either is empty, none stays none.
    static std::optional<std::string> languageCodeWithRegionFromLanguageCode(const std::optional<std::string>& language,
                                                                             const std::optional<std::string>& region);
    static void setLocaleAfterLanguageChange(const std::string& language);
    // Any thread: applies the region and hands the locale to the keyboards, then on the main
    // queue records it in the setup preferences ("Locale") and runs `completion`.
    static void setLocaleAfterRegionChange(const std::string& region, std::function<void()> completion);
};

// The value under `key` when it is an array.
const common::Array* welkoArrayForKey(const common::Dictionary& dictionary, std::string_view key);

}  // namespace tiklowelko
