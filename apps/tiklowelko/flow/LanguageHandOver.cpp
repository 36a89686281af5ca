// The language hand-over: a chosen language (the wearer's or the phone's) is recorded, made the
// preferred language, and the setup either goes on at once or restarts the app so every text
// shows in the new language.
#include <algorithm>

#include "apps/tiklowelko/flow/SetupController.h"
#include "apps/tiklowelko/locale/LanguageChange.h"
#include "apps/tiklowelko/locale/LanguageScreen.h"
#include "apps/tiklowelko/locale/LocationController.h"
#include "apps/tiklowelko/locale/RegionScreen.h"
#include "apps/tiklowelko/locale/SetupPreferences.h"
#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/Localization.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/intlprefs/IntlPreferences.h"
#include "platform/notify/Notify.h"
#include "platform/shell/ShellServices.h"
#include "platform/ui/Window.h"

namespace tiklowelko {

namespace intl = platform::intlprefs;

namespace {

inline constexpr const char* kLanguageKey = "Language";
inline constexpr const char* kRelaunchingForLanguageChangeKey = "WelkoRelaunchingForLanguageChangeKey";

// An absent list and an empty one both give no guess, so callers need to handle only one kind of
// nothing.
std::optional<std::string> firstGuessedLanguage() {
    const auto& guessed = WelkoLocationController::sharedWelkoLocationController().firstGuessedLanguages();
    if (!guessed || guessed->empty()) return std::nullopt;
    return guessed->front();
}

// Both names are posted independently: a failure is logged and does not keep the other from going
// out.
void postLanguageChanged() {
    for (const char* name : {"TamsorLanguagePreferencesChangedNotification", "com.tamsor.language.changed"})
        if (auto posted = platform::notify::post(name); !posted) OYSetupLog("Cannot post %{public}s: %@", name, posted.error());
}

// The app's localization that best fits `preferences`.
std::optional<std::string> localizationFor(const std::vector<std::string>& preferences) {
    const auto* main = platform::bundle::Bundle::main();
    if (!main) return std::nullopt;
    auto fits = platform::bundle::localizationsForPreferences(main->localizations(), preferences);
    if (fits.empty()) return std::nullopt;
    return fits.front();
}

}  // namespace

// Returns true when the flow may move on and false when it has to wait for the wearer to answer
// the alert. The answer comes back through languageControllerAlertDone, which sets
// languageAlertShown_ so that the next pass ends at the top.
bool SetupController::languageControllerDone() {
    if (languageAlertShown_) {
        // The flag is used up here, so a later visit to the language screen can ask again.
        languageAlertShown_ = false;
        return true;
    }
    const std::string current = languageAtStartup_;
    const std::optional<std::string> selected = languageController_ ? languageController_->selectedLanguage() : std::nullopt;
    const std::string persisted = selected.value_or(current);
    const std::string selectedBase = selected ? intl::baseLanguageIdentifierFromIdentifier(*selected) : std::string();
    // This row is not a language, so it leaves before anything is stored as the wearer's choice.
    if (selected && (*selected == kSubmitBugrelRow || selectedBase == kSubmitBugrelRow)) {
        OYSetupLog("Taking user to Submit Bugrel with selected language = %{public}@", *selected);
        return true;
    }
    // Stored ahead of the battery and alert checks, so the choice is recorded whichever way the
    // method ends. With no selection the start-up language is written.
    WelkoPreferencesController::welkoPreferences().setObject(common::Value(persisted), kLanguageKey);
    const std::optional<std::string> fallback = firstGuessedLanguage();
    bool sameBase = false;
    if (selected && *selected != current) {
        const std::string currentBase = intl::baseLanguageIdentifierFromIdentifier(current);
        OYSetupLog("currentBase: %{public}@; selectedBase: %{public}@; baseLanguageDiffers? %d", currentBase, selectedBase,
                   currentBase != selectedBase ? 1 : 0);
        sameBase = currentBase == selectedBase;
    }
    OYSetupLog("Selected %{public}@ - Current Language %{public}@ - Persisted Language %{public}@ - Fallback Language %{public}@",
               selected.value_or("(null)"), current, persisted, fallback.value_or("(null)"));
    // Checked before the alert: when the battery blocks the setup, the flow moves on without
    // asking for confirmation.
    if (needsToBlockForBatteryLevel()) {
        OYSetupLog("Power trap is required");
        return true;
    }
    if (!selected || sameBase) {
        OYSetupLog("Base language did not change (%{public}@)!", current);
        return true;
    }
    OYSetupLog("Confirm Language Change with User...");
    showMiniAlertWithLanguage(*selected);
    return false;
}

void SetupController::showMiniAlertWithLanguage(const std::string& language) {
    // Kept in a member and not only handed to the navigation controller, so the setup controller
    // can still reach the alert afterwards.
    languageChangeController_ = OYLanguageChangeController::withLanguage(language);
    if (nav_) nav_->presentViewController(languageChangeController_, true);
}

void SetupController::languageControllerAlertDone() {
    // Must be set before the language controller is reported done; otherwise a resulting pass
    // through languageControllerDone could show the same alert again.
    languageAlertShown_ = true;
    if (languageController_) welkoControllerDone(*languageController_);
}

bool SetupController::languageLocaleControllersDone() {
    std::optional<std::string> selected;
    // A language from the region screen wins over the one from the language screen. An empty
    // string there means no choice and falls through to the language screen.
    if (localeController_ && !localeController_->selectedLanguage().empty()) selected = localeController_->selectedLanguage();
    else if (languageController_) selected = languageController_->selectedLanguage();
    return languageLocaleSelectionComplete(selected, true);
}

// Common end of the wearer's path and the phone's path. True means the running app can carry on;
// false means a restart has been prepared and the caller must not advance. shouldGuessFallback is
// true for the wearer and false for the phone, whose preferences ingestLocalePreferences has
// already stored.
bool SetupController::languageLocaleSelectionComplete(const std::optional<std::string>& selected, bool shouldGuessFallback) {
    const std::string current = languageAtStartup_;
    const std::string persisted = selected.value_or(current);
    OYSetupLog("Language/Locale: currentLanguage=%{public}@ selectedLanguage=%{public}@ persistedLanguage=%{public}@ shouldGuessFallback=%d",
               current, selected.value_or("(null)"), persisted, shouldGuessFallback ? 1 : 0);
    WelkoPreferencesController::welkoPreferences().setObject(common::Value(persisted), kLanguageKey);
    // Skipped for the phone, so that the list it sent is not replaced by one selected language and
    // a guess.
    if (shouldGuessFallback && selected) {
        const auto fallback = firstGuessedLanguage();
        // A failure is only logged, and the hand-over continues with the comparison below.
        if (auto set = intl::setLanguageToPreferredLanguages(*selected, fallback); !set)
            OYSetupLog("Cannot make %{public}@ the preferred language: %@", *selected, set.error());
    }
    // The phone's languages leading to the localization running now need no restart, even when
    // they name it exactly as the start-up language.
    if (selected && (*selected != current || !shouldGuessFallback)) {
        const std::string& currentBundle = localizationAtStartup_;
        const std::string selectedBundle = localizationFor({*selected}).value_or(std::string());
        OYSetupLog("currentBundle: %{public}@; selectedBundle: %{public}@; selectedLanguageLoadsDifferentBundle? %d", currentBundle,
                   selectedBundle, currentBundle != selectedBundle ? 1 : 0);
        // What counts is the localization that gets loaded, not the language's name. If the app
        // runs in \"en\" and the selection also resolves to \"en\", no text would change, so the
        // change is announced at once and no restart follows.
        if (currentBundle == selectedBundle) {
            postLanguageChanged();
            return true;
        }
    }
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    // Synchronized right away because the process is about to be replaced; createNavInAirplaneMode
    // reads this flag at the next launch to rebuild the language and region screens.
    if (prefs && prefs->setValue(kRebootingForLanguageChangeKey, true)) (void)prefs->synchronize();
    OYSetupLog("language changed (%{public}@ to %{public}@), prepping for restart...", current, selected.value_or("(null)"));
    // Touches are shut out from here on, so the wearer cannot move through the flow while the
    // restart is pending.
    if (window_) window_->setUserInteractionEnabled(false);
    OYSetAppDefault(kLanguageKey, persisted);
    OYSetAppDefault("AnimateLanugageChoice", true);
    if (nav_) {
        auto setting = platform::ui::make<OYSettingLanguageViewController>(selected.value_or(current));
        setting->presentChangingAlertOn(*nav_);
    }
    // Nothing has restarted yet: languageChangeAlertDone does that, and it also posts the change
    // that the branch without a restart posts itself.
    return false;
}

void SetupController::languageChangeAlertDone() {
    // The restart comes last because it ends the running app, and the screenshots and the
    // notifications both need it alive.
    if (localeController_) localeController_->takeScreenshots();
    postLanguageChanged();
    platform::shell::restartForLanguageChange();
}

void SetupController::ingestLocalePreferences(const common::Dictionary& preferences) {
    OYSetupLog("ingestLocalePreferences (localePreferences: %lu keys)", static_cast<unsigned long>(preferences.size()));
    // Rejected preferences return before the monitoring is suspended or the relaunch flag is set,
    // so there is nothing to undo.
    if (auto taken = intl::setArchivedPreferences(preferences); !taken) {
        // Nothing the phone sent fits: the setup keeps its language.
        OYSetupLog("Ignored the phone's locale preferences: %@", taken.error());
        return;
    }
    auto& registry = platform::companion::PairedDeviceRegistry::shared();
    registry.suspendPairingClientCrashMonitoring();
    // Set before the decision, because a restart leaves no later chance. The next launch uses it
    // to open on the phone's placeholder; the branch that needs no restart clears it again.
    OYSetAppDefault(kRelaunchingForLanguageChangeKey, true);
    std::vector<std::string> languages;
    if (auto found = preferences.find("TamsorLanguages"); found != preferences.end() && found->second.array())
        for (const auto& entry : *found->second.array()) languages.push_back(*entry.string());
    // Passes on the app's best-fitting localization rather than the phone's first language: with
    // \"en-GB\" and \"fr\" sent to an app running in \"en\", the outcome is \"en\".
    const std::optional<std::string> language = localizationFor(languages);
    if (languageLocaleSelectionComplete(language, false)) {
        OYSetupLog("Language guess was acceptable; continuing...");
        // Undoes the suspension and the flag before answering. On the restart branch both stay in
        // force, and the phone gets its answer from the next launch instead.
        registry.resumePairingClientCrashMonitoring();
        OYSetAppDefault(kRelaunchingForLanguageChangeKey, false);
        calvrenController_->tellCompanionThatLanguageAndLanguageCompletedWithStatus(1);
    } else {
        OYSetupLog("Re-Springing for Language Change; did we get this far?");
    }
}

// Both arguments are ignored and no state changes; the call leaves only a log entry.
void SetupController::selectLanguageFromTamsorLanguages(const common::Value&, const common::Value&) {
    OYSetupLog("Error! Unsupported build. Please update to 15R319 or later to pair!");
}

}  // namespace tiklowelko
