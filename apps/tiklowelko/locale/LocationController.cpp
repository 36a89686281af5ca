/*
 * Holds the guessed countries and turns them into an ordered list of likely languages.
 * Construction takes a fresh stored guess or starts a scan, whose results reach scanComplete later
 * on the main queue; until then there may be no guess and guessedLanguages returns none. A
 * successful scan passes its codes through the alias and validity checks, counts them, stores the
 * winners in memory and in the defaults, and then tells its listeners. The alias table and the set
 * of valid countries are loaded on first use and kept.
 */
#include "apps/tiklowelko/locale/LocationController.h"

#include <algorithm>
#include <map>

#include "apps/tiklowelko/locale/LocaleData.h"
#include "apps/tiklowelko/locale/SetupPreferences.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/core/Time.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/companionsetup/PerformanceMonitor.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/Queue.h"
#include "platform/intlprefs/IntlPreferences.h"
#include "platform/notify/NotificationCenter.h"

namespace tiklowelko {

namespace intl = platform::intlprefs;
using platform::companionsetup::ResponsePerformanceMonitor;

namespace {

// Begin and end of the measured activity are matched by this name, so both calls must use the same
// one.
constexpr const char* kScanActivity = "WiFi-LanguageScan";

std::string upper(std::string s) {
    // std::toupper is undefined for negative values other than EOF, which a plain char above 127
    // can be; hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The clock counts nanoseconds: 2,500,000,000 becomes 2.5.
double nowSeconds() { return static_cast<double>(platform::clockNow(platform::Clock::Uptime)) / 1e9; }

}  // namespace

WelkoLocationController& WelkoLocationController::sharedWelkoLocationController() {
    static auto* controller = new WelkoLocationController();  // lives for the process
    return *controller;
}

WelkoLocationController::WelkoLocationController() {
    // The result is either none or a list with at least one code, so the scan starts exactly when
    // no usable guess was stored.
    guessedCountries_ = countriesFromDefaults();
    if (!guessedCountries_) startWifiScan();
}

std::optional<std::vector<std::string>> WelkoLocationController::countriesFromDefaults() {
    const auto stored = WelkoPreferencesController::welkoPreferences().dictionaryForKey(kGuessedCountryKey);
    std::vector<std::string> countries;
    // The checks are nested so that a missing dictionary, a "countries" value that isn't an array
    // or an element that isn't a string just adds nothing.
    if (stored)
        if (const common::Array* list = welkoArrayForKey(*stored, "countries"))
            for (const auto& code : *list)
                if (const std::string* s = code.string()) countries.push_back(*s);
    if (platform::companionsetup::OYIsInternalInstall()) {
        auto defaults = common::prefs::Preferences::forDomain(kAppDomain);
        auto forced = defaults ? defaults->copyValue("ForceCountryForLanguage") : std::nullopt;
        // The forced country replaces the list only. The age check below still uses the stored
        // date, so without a recent one the result is none even here.
        if (forced) {
            OYSetupLog("ForceCountryForLanguage %@", forced->description());
            countries = {forced->string() ? *forced->string() : forced->description()};
        }
    }
    std::optional<common::Date> at;
    if (stored)
        if (auto found = stored->find("at"); found != stored->end()) at = found->second.asDate();
    const common::Date now = common::now();
    // The setup controller itself never starts in fake mode (only its language screens do).
    OYSetupLog("Setup Assistant Location: stored in defaults: countries = '%{public}@' at = %{public}@ now = %{public}@ fake mode? %{public}s",
               OYListForLog(countries), at ? common::Value(*at).description() : std::string("(null)"), common::Value(now).description(),
               "N");
    std::optional<std::vector<std::string>> result;
    if (at && !countries.empty()) {
        // Stored time minus now, so a past guess is negative: one saved an hour ago gives -3600
        // and is used, one saved 7201 seconds ago is not. A positive value means a date in the
        // future, after the clock was set back for example, and is refused.
        const double interval = at->seconds - now.seconds;
        if (interval <= 0 && interval >= -kStoredGuessLifetime) result = countries;
    }
    OYSetupLog("Setup Assistant Location: countries from defaults = '%{public}@'", result ? OYListForLog(*result) : std::string("(null)"));
    return result;
}

// Writes the codes and the time as one dictionary, in the form countriesFromDefaults reads, so a
// list can't be paired with the date of another. If this fails, the guess in memory still serves
// this run.
void WelkoLocationController::setGuessedCountryDefault(const std::vector<std::string>& countries) {
    common::Array codes(countries.begin(), countries.end());
    auto defaults = common::prefs::Preferences::forDomain(kAppDomain);
    if (!defaults || !defaults->setValue(kGuessedCountryKey, common::Dictionary{{"countries", std::move(codes)}, {"at", common::now()}}))
        OYSetupLog("Setup Assistant Location: cannot keep the guess");
}

// Opens the measured activity first; each failure exit below goes through closeWifiConnection,
// which ends it again.
void WelkoLocationController::startWifiScan() {
    ResponsePerformanceMonitor::shareMonitor().beginMacroActivity(kScanActivity, nowSeconds());
    wifiDevice_.reset();
    scanning_ = false;
    if (!platform::wifi::WiFiManagerClient::create()) {
        OYSetupLog("Setup Assistant Location: WiFiManagerClientCreate failed");
        closeWifiConnection();
        return;
    }
    scanning_ = true;
    // No list, an empty list and an empty first name are logged apart, but all leave wifiDevice_
    // unset and end the attempt below. Only the first device is used.
    const auto devices = platform::wifi::copyDevices();
    if (!devices) OYSetupLog("Setup Assistant Location: WiFiManagerClientCopyDevices failed");
    else if (devices->empty()) OYSetupLog("Setup Assistant Location: no WiFi devices found");
    else if (devices->front().empty()) OYSetupLog("Setup Assistant Location: could not get wifi device");
    else {
        wifiDevice_ = devices->front();
        OYSetupLog("Setup Assistant Location: started wifi scan");
    }
    if (!wifiDevice_) {
        closeWifiConnection();
        return;
    }
    // The main queue brings the results back to the thread that uses the rest of the controller's
    // state. The callback holds `this`, so the controller must outlive the scan. A nonzero return
    // means the scan didn't start.
    const int started = platform::wifi::scanAsync(*wifiDevice_, platform::Queue::main(),
                                                  [this](std::vector<platform::wifi::Network> results, int error) {
                                                      OYSetupLog("Setup Assistant Location: Wifi scan raw results: %zu candidates, Error? %d",
                                                                 results.size(), error);
                                                      scanComplete(results, error != 0);
                                                  });
    if (started != 0) {
        OYSetupLog("Setup Assistant Location: Wifi scan failed with error %d", started);
        closeWifiConnection();
    }
}

void WelkoLocationController::scanComplete(const std::vector<platform::wifi::Network>& results, bool error) {
    // A guess set while the scan was running wins over its results, and no listener is told. An
    // empty list doesn't count as a guess.
    if (guessedCountries_ && !guessedCountries_->empty()) return;
    if (error) {
        closeWifiConnection();
        return;
    }
    if (!results.empty()) {
        std::vector<std::string> codes;
        for (const auto& network : results) {
            auto element = platform::wifi::get11dCountryCode(network);
            // The 802.11d country string has a third character for the environment, such as "US "
            // or "USI"; only the two-letter code is kept. Shorter strings are skipped.
            if (element && element->size() >= 2) codes.push_back(element->substr(0, 2));
        }
        // With US, CA, US, CA, MX the counts are CA 2, MX 1, US 2, so the highest is 2 and the
        // guess is CA, US. Ties all stay, in alphabetical order because the map is sorted by code.
        std::map<std::string, std::size_t> counts;
        for (const auto& code : checkForAliasesOrInvalid(codes)) ++counts[code];
        std::size_t highest = 0;
        for (const auto& [code, count] : counts) {
            OYSetupLog("Setup Assistant Location: Wifi scan found %zu APs for '%{public}@'", count, code);
            highest = std::max(highest, count);
        }
        std::vector<std::string> guess;
        for (const auto& [code, count] : counts)
            if (count == highest) guess.push_back(code);
        if (!guess.empty()) {
            OYSetupLog("Setup Assistant Location: Wifi scan guessed countries: '%{public}@'", OYListForLog(guess));
            // Set before the notification below, so a listener that asks for the languages gets
            // those of the new guess.
            guessedCountries_ = guess;
            setGuessedCountryDefault(guess);
        } else {
            OYSetupLog("No valid countries in Wifi scan.");
        }
    }
    // Also reached when the scan found no networks or no valid code, so listeners learn that it
    // has ended, not that a guess exists.
    platform::NotificationCenter::defaultCenter().post(kWelkoGuessedLanguagesChanged);
    // Calling an empty std::function throws, so the handler is checked first.
    if (countryScanUpdate_) countryScanUpdate_();
    closeWifiConnection();
}

// Ends the activity startWifiScan began and resets the scan state, whether the scan succeeded,
// failed or never started.
void WelkoLocationController::closeWifiConnection() {
    ResponsePerformanceMonitor::shareMonitor().endMacroActivity(kScanActivity, nowSeconds());
    scanning_ = false;
    wifiDevice_.reset();
}

const common::Dictionary& WelkoLocationController::aliasDict() {
    if (!aliasDict_) {
        // Set to empty before the file is read, so a missing or malformed resource is remembered
        // as having no aliases and isn't read again.
        aliasDict_ = common::Dictionary{};
        const auto* main = platform::bundle::Bundle::main();
        auto path = main ? main->pathForResource("CountryAlias", "plist") : std::nullopt;
        auto value = path ? common::plist::readFile(*path) : common::Result<common::Value>(common::fail(common::PlatformError::NotFound, "none"));
        if (value && value->dictionary())
            if (auto aliases = value->dictionary()->find("countryAlias");
                aliases != value->dictionary()->end() && aliases->second.dictionary())
                aliasDict_ = *aliases->second.dictionary();
    }
    return *aliasDict_;
}

// Replaces each code by its alias targets and keeps codes without an alias. Targets aren't looked
// up again, so aliases don't chain. An alias that is neither a string nor an array drops the code.
std::vector<std::string> WelkoLocationController::checkForAliases(std::vector<std::string> codes) {
    const auto& aliases = aliasDict();
    std::vector<std::string> out;
    for (const auto& code : codes) {
        auto alias = aliases.find(code);
        if (alias == aliases.end()) {
            out.push_back(code);
            continue;
        }
        OYSetupLog("Setup Assistant Location: Found country '%{public}@', but this is an alias for '%{public}@'", code,
                   alias->second.description());
        if (const std::string* one = alias->second.string()) out.push_back(*one);
        else if (const common::Array* many = alias->second.array())
            for (const auto& c : *many)
                if (const std::string* s = c.string()) out.push_back(*s);
    }
    return out;
}

std::vector<std::string> WelkoLocationController::checkForAliasesOrInvalid(const std::vector<std::string>& codes) {
    // Built once from the countries of the platform's locales; identifiers without a country add
    // nothing.
    if (!validCountries_) {
        validCountries_.emplace();
        for (const auto& identifier : intl::availableLocaleIdentifiers()) {
            std::string country = intl::countryOfLocaleIdentifier(identifier);
            if (!country.empty()) validCountries_->insert(std::move(country));
        }
    }
    std::vector<std::string> kept;
    // Aliases are resolved before the check, so a code that isn't valid itself can still count
    // through its target. Duplicates stay in, because scanComplete counts them.
    for (auto& code : checkForAliases(codes)) {
        if (validCountries_->count(code)) kept.push_back(std::move(code));
        else OYSetupLog("Setup Assistant Location: Found country '%{public}@', but this is not a valid country code, ignoring", code);
    }
    return kept;
}

std::optional<std::vector<std::string>> WelkoLocationController::guessedLanguages() {
    if (!guessedCountries_) return std::nullopt;
    static const std::vector<std::string> supported = intl::systemLanguages();  // read once
    auto isSupported = [&](const std::string& l) { return std::find(supported.begin(), supported.end(), l) != supported.end(); };
    std::vector<std::vector<std::string>> lists;
    for (const auto& country : *guessedCountries_) {
        std::vector<std::string> list;
        const auto preferred = intl::preferredLanguagesForRegion(country);
        // Walked from least to most preferred, so the best language ends up at the back, where the
        // merge below can take it with pop_back.
        for (auto language = preferred.rbegin(); language != preferred.rend(); ++language) {
            // For "fr" and "CA" this tries "fr-CA", then its parent locale, then plain "fr". If
            // the system supports none of them, the language is left out.
            const std::string withRegion = *language + "-" + upper(country);
            if (isSupported(withRegion)) {
                list.push_back(withRegion);
                continue;
            }
            auto parent = intl::parentLocaleIdentifierForIdentifier(withRegion);
            if (parent && isSupported(*parent)) list.push_back(*parent);
            else if (isSupported(*language)) list.push_back(*language);
        }
        OYSetupLog("Setup Assistant Location: Languages (in reverse order) for country %{public}@ = %{public}@", country, OYListForLog(list));
        lists.push_back(std::move(list));
    }
    std::vector<std::string> result;
    // Takes one language from each country per round, so no country's second choice comes before
    // another's first. Reversed lists [fr, de] and [nl] give de, nl in the first round and fr in
    // the second. A language already in the result is removed from its list but not added again,
    // and the loop ends with a round that finds all lists empty.
    for (bool any = true; any;) {
        any = false;
        for (auto& list : lists) {
            if (list.empty()) continue;
            any = true;
            if (std::find(result.begin(), result.end(), list.back()) == result.end()) result.push_back(list.back());
            list.pop_back();
        }
    }
    OYSetupLog("Setup Assistant Location: Languages for countries %{public}@ = %{public}@", OYListForLog(*guessedCountries_), OYListForLog(result));
    // Keeps the earliest result, even an empty one, while later guesses may differ. Setting it to
    // none lets the next call fill it again.
    if (!firstGuessedLanguages_) firstGuessedLanguages_ = result;
    return result;
}

}  // namespace tiklowelko
