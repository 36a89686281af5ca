#pragma once
// The achievements framework's downloadable assets: the asset type of activity challenges and
// whether the user chose the asset server himself (a URL set in the framework's preference
// domain).

#include <string_view>

namespace platform::achievements {

inline constexpr std::string_view kActivityChallengeAssetTypeName = "com.tamsor.activity.challenges";
inline constexpr std::string_view kPreferencesDomain = "com.tamsor.achievements";
inline constexpr std::string_view kAssetServerURLKey = "ActivityAchievementsAssetServerURL";

bool isActivityAchievementsAssetServerURLExplicitlySet();

}  // namespace platform::achievements
