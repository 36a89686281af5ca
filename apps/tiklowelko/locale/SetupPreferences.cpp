/*
 * Keeps the setup's choices in a dictionary in memory that hides the app's defaults key by key.
 * Reads try the dictionary and then the defaults; writes and removals touch only the dictionary.
 * Nothing reaches the defaults until persist(), which leaves the dictionary full, so reset() must
 * follow to uncover the defaults again.
 */
#include "apps/tiklowelko/locale/SetupPreferences.h"

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/prefs/Preferences.h"

namespace tiklowelko {

WelkoPreferencesController& WelkoPreferencesController::welkoPreferences() {
    static auto* store = new WelkoPreferencesController();  // lives for the process
    return *store;
}

std::optional<common::Value> WelkoPreferencesController::objectForKey(std::string_view key) const {
    auto pending = preferences_.find(std::string(key));
    if (pending != preferences_.end()) return pending->second;
    // The domain is opened on each read, so a default changed elsewhere shows up on the next call.
    auto defaults = common::prefs::Preferences::forDomain(kAppDomain);
    return defaults ? defaults->copyValue(key) : std::nullopt;
}

std::optional<common::Dictionary> WelkoPreferencesController::dictionaryForKey(std::string_view key) const {
    auto value = objectForKey(key);
    // A value of another type counts as absent.
    if (!value || !value->dictionary()) return std::nullopt;
    return *value->dictionary();
}

void WelkoPreferencesController::setObject(common::Value value, std::string_view key) {
    // Storing a null would hide the default behind nothing, so the pending value is dropped
    // instead.
    if (value.isNull()) {
        removeObjectForKey(key);
        return;
    }
    preferences_[std::string(key)] = std::move(value);
}

void WelkoPreferencesController::removeObjectForKey(std::string_view key) { preferences_.erase(std::string(key)); }

void WelkoPreferencesController::reset() { preferences_.clear(); }

void WelkoPreferencesController::persist() const {
    auto defaults = common::prefs::Preferences::forDomain(kAppDomain);
    if (!defaults) {
        OYSetupLog("Cannot open the app's defaults to keep the setup's choices: %@", defaults.error());
        return;
    }
    for (const auto& [key, value] : preferences_)
        if (auto written = defaults->setValue(key, value); !written)
            OYSetupLog("Cannot keep %{public}@: %@", key, written.error());
}

}  // namespace tiklowelko
