#include "platform/companion/MessageTimeout.h"

#include <cmath>

#include "common/prefs/Preferences.h"
#include "platform/companion/CompanionConstants.h"

namespace platform::companion {

double maxMessageTimeout() {
    auto preferences = common::prefs::Preferences::forDomain(kCompanionPreferencesDomain, common::prefs::User::Mobile);
    if (!preferences) return kMaxMessageTimeout;
    auto value = preferences->copyValue(kMaxMessageTimeoutPreference);
    const std::optional<double> seconds = value ? value->asDouble() : std::nullopt;
    return seconds && std::isfinite(*seconds) && *seconds > 0 ? *seconds : kMaxMessageTimeout;
}

common::Result<void> setMaxMessageTimeout(std::optional<double> seconds) {
    auto preferences = TRY(common::prefs::Preferences::forDomain(kCompanionPreferencesDomain, common::prefs::User::Mobile));
    if (!seconds) return preferences.removeValue(kMaxMessageTimeoutPreference);
    return preferences.setValue(kMaxMessageTimeoutPreference, common::Value(*seconds));
}

}  // namespace platform::companion
