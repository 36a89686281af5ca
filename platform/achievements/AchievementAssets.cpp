#include "platform/achievements/AchievementAssets.h"

#include "common/prefs/Preferences.h"

namespace platform::achievements {

bool isActivityAchievementsAssetServerURLExplicitlySet() {
    auto preferences = common::prefs::Preferences::forDomain(kPreferencesDomain);
    if (!preferences) return false;
    auto url = preferences->copyValue(kAssetServerURLKey);
    return url && url->string() && !url->string()->empty();
}

}  // namespace platform::achievements
