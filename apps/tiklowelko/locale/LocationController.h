#pragma once
// The country guess: the countries stored in the app's defaults when at most two hours old (on
// internal builds "ForceCountryForLanguage" instead of the stored ones), otherwise one Wi-Fi
// scan of the 802.11d country codes nearby access points announce, aliased through the app's
// "CountryAlias" resource and checked against the platform's regions; the most frequent codes
// win. From them the likely languages, those the system supports. One shared controller for the
// process. Main thread.
//
// After a scan that ends without error it posts kWelkoGuessedLanguagesChanged and runs the
// scan-update handler the setup controller installs.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/wifi/WiFiScan.h"

namespace tiklowelko {

inline constexpr const char* kWelkoGuessedLanguagesChanged = "WelkoLocationGuessedLanguagesChangedNotifications";
inline constexpr const char* kGuessedCountryKey = "GuessedCountry";
// A stored guess older than this (seconds) is not used.
inline constexpr double kStoredGuessLifetime = 7200;

class WelkoLocationController {
public:
    static WelkoLocationController& sharedWelkoLocationController();
    // The stored guess, else a scan (tests make their own).
    WelkoLocationController();

    const std::optional<std::vector<std::string>>& guessedCountries() const { return guessedCountries_; }
    void setGuessedCountries(std::optional<std::vector<std::string>> countries) { guessedCountries_ = std::move(countries); }
    const std::optional<std::vector<std::string>>& firstGuessedLanguages() const { return firstGuessedLanguages_; }
    void setFirstGuessedLanguages(std::optional<std::vector<std::string>> languages) { firstGuessedLanguages_ = std::move(languages); }
    // None without a guess; the most preferred language of each country first.
    std::optional<std::vector<std::string>> guessedLanguages();

    const common::Dictionary& aliasDict();
    std::vector<std::string> checkForAliases(std::vector<std::string> codes);
    std::vector<std::string> checkForAliasesOrInvalid(const std::vector<std::string>& codes);

    // What the setup controller is told after a scan.
    void setCountryScanUpdateHandler(std::function<void()> handler) { countryScanUpdate_ = std::move(handler); }

    // Runs a scan's results as its completion would (tests).
    void scanComplete(const std::vector<platform::wifi::Network>& results, bool error);

private:
    std::optional<std::vector<std::string>> countriesFromDefaults();
    void setGuessedCountryDefault(const std::vector<std::string>& countries);
    void startWifiScan();
    void closeWifiConnection();

    std::optional<std::vector<std::string>> guessedCountries_;
    std::optional<common::Dictionary> aliasDict_;
    std::optional<std::set<std::string>> validCountries_;
    std::optional<std::string> wifiDevice_;
    bool scanning_ = false;
    std::optional<std::vector<std::string>> firstGuessedLanguages_;
    std::function<void()> countryScanUpdate_;
};

}  // namespace tiklowelko
