/*
 * Builds the two sorted country lists for one display language and carries a language or region
 * choice over to the system settings. setLanguage decides whether a rebuild is due, and reloadData
 * reads the current guess from WelkoLocationController, so a guess that changes later shows up
 * only after another rebuild. A region change works the other way: the system call writes the
 * locale, which is read back and handed on to the keyboards and the setup preferences.
 */
#include "apps/tiklowelko/locale/LocaleData.h"

#include <algorithm>
#include <set>

#include "apps/tiklowelko/locale/LocationController.h"
#include "apps/tiklowelko/locale/SetupPreferences.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "platform/dispatch/Queue.h"
#include "platform/intlprefs/KeyboardPreferences.h"

namespace tiklowelko {

namespace intl = platform::intlprefs;

std::function<bool(const WelkoLocaleCountry&, const WelkoLocaleCountry&)> WelkoLocaleCountry::comparatorForLocale(
    std::optional<std::string> locale) {
    // std::function needs a copyable callable, and std::sort copies its comparator; the shared
    // pointer lets those copies use one collator.
    auto collator = std::make_shared<intl::NameCollator>(std::move(locale));
    return [collator](const WelkoLocaleCountry& a, const WelkoLocaleCountry& b) { return collator->compare(a.name, b.name) < 0; };
}

std::unique_ptr<WelkoLocaleDataSource> WelkoLocaleDataSource::newWithLanguage(std::optional<std::string> language) {
    auto source = std::make_unique<WelkoLocaleDataSource>();
    source->setLanguage(std::move(language));
    return source;
}

void WelkoLocaleDataSource::setLanguage(std::optional<std::string> language) {
    // built_ matters for the empty language: language_ starts out empty too, so without the flag a
    // first setLanguage("") would look unchanged and leave the lists unbuilt.
    if (!language || (built_ && *language == language_)) return;
    language_ = std::move(*language);
    reloadData();
}

void WelkoLocaleDataSource::reloadData() {
    built_ = true;
    const auto guessed = WelkoLocationController::sharedWelkoLocationController().guessedCountries();
    const std::vector<std::string> guesses = guessed.value_or(std::vector<std::string>{});
    OYSetupLog("Setup Assistant Locale: initializing with countries = %{public}@",
               guessed ? OYListForLog(guesses) : std::string("(null)"));
    std::vector<WelkoLocaleCountry> suggested, more;
    const auto restrictedList = intl::restrictedCountryCodes();
    const std::set<std::string> restricted(restrictedList.begin(), restrictedList.end());
    // The ISO codes drive the loop, not the guess, so a guessed code that is restricted, unnamed
    // or not in the ISO list lands in neither list.
    for (const std::string& code : intl::isoCountryCodes()) {
        if (restricted.count(code)) continue;
        std::string name = intl::displayNameForRegion(code, language_);
        if (name.empty()) continue;
        const bool isGuessed = std::find(guesses.begin(), guesses.end(), code) != guesses.end();
        (isGuessed ? suggested : more).push_back({std::move(name), code});
    }
    const auto compare = WelkoLocaleCountry::comparatorForLocale(language_.empty() ? std::nullopt : std::optional(language_));
    std::sort(more.begin(), more.end(), compare);
    // Sorting by name discards the order of the guess: FR, DE shown in French becomes Allemagne,
    // France.
    std::sort(suggested.begin(), suggested.end(), compare);
    suggestedCountries_ = std::move(suggested);
    moreCountries_ = std::move(more);
}

std::optional<std::string> OYLanguageUtility::languageCodeWithRegionFromLanguageCode(const std::optional<std::string>& language,
                                                                                     const std::optional<std::string>& region) {
    // "fr" with "CA" gives "fr-CA", while an empty language with "CA" stays empty.
    if (language && !language->empty() && region && !region->empty())
        return intl::languageIdentifierFromIdentifier(*language, *region);
    return language;
}

void OYLanguageUtility::setLocaleAfterLanguageChange(const std::string& language) {
    if (auto changed = intl::setLocaleAfterLanguageChange(language); !changed)
        OYSetupLog("Setup Assistant Locale: cannot follow the language: %@", changed.error());
}

void OYLanguageUtility::setLocaleAfterRegionChange(const std::string& region, std::function<void()> completion) {
    OYSetupLog("Setup Assistant Locale: Setting country code '%{public}@'", region);
    if (auto changed = intl::setLocaleAfterRegionChange(region); !changed)
        OYSetupLog("Setup Assistant Locale: cannot follow the region: %@", changed.error());
    // Read only after the region change above, which updates this value. If it is absent or not a
    // string, an empty locale is passed on.
    auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    auto value = globals ? globals->copyValue("TamsorLocale") : std::nullopt;
    const std::string locale = value && value->string() ? *value->string() : std::string();
    OYSetupLog("Setup Assistant Locale: Setting locale '%{public}@'", locale);
    intl::KeyboardPreferences::sharedPreferencesController().setValue(locale, intl::kKeyboardLocalePreference);
    // The block owns its copy of the locale and the completion, since it may run after this method
    // has returned. The preference is written first, so the completion can already read it.
    platform::Queue::main().async([locale, completion = std::move(completion)] {
        WelkoPreferencesController::welkoPreferences().setObject(locale, kWelkoLocaleKey);
        if (completion) completion();
    });
}

// The result points into `dictionary`, so it is valid only as long as that entry is. A missing key
// and a value of another type both give null.
const common::Array* welkoArrayForKey(const common::Dictionary& dictionary, std::string_view key) {
    auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : found->second.array();
}

}  // namespace tiklowelko
