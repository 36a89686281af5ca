/*
 * Stores numbered keyboard preferences as named entries of one preferences domain. Writing and
 * reading both map the number through keyName and open the domain afresh under the same mutex, so
 * no value is cached between calls.
 */
#include "platform/intlprefs/KeyboardPreferences.h"

#include <string>

#include "common/log/Log.h"
#include "common/prefs/Preferences.h"

namespace platform::intlprefs {

namespace {

constexpr common::Log kKeyboardPreferencesLog{"com.tamsor.platform.intlprefs", "keyboard"};

// Key 3 becomes "KeyboardLocale", key 4 "KeyboardPreference4". Changing a name leaves values
// already stored under the old one unreachable.
std::string keyName(std::int64_t key) {
    return key == kKeyboardLocalePreference ? std::string("KeyboardLocale") : "KeyboardPreference" + std::to_string(key);
}

}  // namespace

KeyboardPreferences& KeyboardPreferences::sharedPreferencesController() {
    static auto* preferences = new KeyboardPreferences();  // lives for the process
    return *preferences;
}

bool KeyboardPreferences::setValue(common::Value value, std::int64_t key) {
    std::lock_guard lock(mutex_);
    auto domain = common::prefs::Preferences::forDomain(kKeyboardDomain);
    // A domain that cannot be opened becomes a failed write, so both failures reach the one log
    // line below.
    auto written = domain ? domain->setValue(keyName(key), std::move(value)) : common::Result<void>(common::Unexpected(domain.error()));
    if (!written) kKeyboardPreferencesLog.error("Cannot keep keyboard preference %lld: %@", static_cast<long long>(key), written.error());
    return static_cast<bool>(written);
}

std::optional<common::Value> KeyboardPreferences::valueForKey(std::int64_t key) const {
    std::lock_guard lock(mutex_);
    auto domain = common::prefs::Preferences::forDomain(kKeyboardDomain);
    return domain ? domain->copyValue(keyName(key)) : std::nullopt;
}

}  // namespace platform::intlprefs
