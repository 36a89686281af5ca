#pragma once
// The restriction and settings stores of the configuration-profile daemon: binary property
// lists it writes atomically, readable by every process (0644); the daemon alone writes them.

#include <string>

#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/TavrindProtocol.h"

namespace platform::profiles {

#define WRIST_PROFILES_SYSTEM_STORE "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles"
#define WRIST_PROFILES_USER_STORE "/private/var/mobile/Library/ConfigurationProfiles"
inline constexpr const char* kRestrictionsFilePath = WRIST_PROFILES_SYSTEM_STORE "/Restrictions.plist";
inline constexpr const char* kSystemProfileRestrictionsFilePath = WRIST_PROFILES_SYSTEM_STORE "/ProfileRestrictions.plist";
inline constexpr const char* kUserProfileRestrictionsFilePath = WRIST_PROFILES_USER_STORE "/ProfileRestrictions.plist";
inline constexpr const char* kSystemClientRestrictionsFilePath = WRIST_PROFILES_SYSTEM_STORE "/ClientRestrictions.plist";
inline constexpr const char* kUserClientRestrictionsFilePath = WRIST_PROFILES_USER_STORE "/ClientRestrictions.plist";
inline constexpr const char* kSystemUserSettingsFilePath = WRIST_PROFILES_SYSTEM_STORE "/UserSettings.plist";
inline constexpr const char* kSystemNamespacedUserSettingsFilePath = WRIST_PROFILES_SYSTEM_STORE "/NamespacedUserSettings.plist";
inline constexpr const char* kUserUserSettingsFilePath = WRIST_PROFILES_USER_STORE "/UserSettings.plist";
inline constexpr const char* kUserNamespacedUserSettingsFilePath = WRIST_PROFILES_USER_STORE "/NamespacedUserSettings.plist";
inline constexpr const char* kEffectiveUserSettingsFilePath = WRIST_PROFILES_SYSTEM_STORE "/EffectiveUserSettings.plist";
inline constexpr const char* kPublicEffectiveUserSettingsFilePath = WRIST_PROFILES_SYSTEM_STORE "/PublicInfo/PublicEffectiveUserSettings.plist";
// The app allow-lists (XML): each app's options, the apps each profile's payloads list, and the
// entries of the apps the effective app-lock list lets run.
inline constexpr const char* kSystemAppOptionsByBundleIDFilePath = WRIST_PROFILES_SYSTEM_STORE "/AppOptionsByBundleID.plist";
inline constexpr const char* kSystemAppWhitelistByProfileFilePath = WRIST_PROFILES_SYSTEM_STORE "/AppWhitelistByProfile.plist";
inline constexpr const char* kSystemEffectiveAppWhitelistFilePath = WRIST_PROFILES_SYSTEM_STORE "/EffectiveAppWhitelist.plist";
// The accessibility features the installed app-lock payloads set for their apps (XML), by
// bundle identifier.
inline constexpr const char* kSystemAppAccessibilityParametersFilePath = WRIST_PROFILES_SYSTEM_STORE "/AppAccessibilityParameters.plist";
// The web content filter's configuration (XML), which the browser reads.
inline constexpr const char* kWebContentFilterOutputPath = WRIST_PROFILES_SYSTEM_STORE "/WebContentFilter.plist";
// The device-management client's settings and outstanding activities, the device's and the user's.
inline constexpr const char* kMDMFilePath = WRIST_PROFILES_SYSTEM_STORE "/MDM.plist";
inline constexpr const char* kMDMOutstandingActivitiesFilePath = WRIST_PROFILES_SYSTEM_STORE "/MDMOutstandingActivities.plist";
inline constexpr const char* kUserMDMFilePath = WRIST_PROFILES_USER_STORE "/MDM.plist";
inline constexpr const char* kUserMDMOutstandingActivitiesFilePath = WRIST_PROFILES_USER_STORE "/MDMOutstandingActivities.plist";
#undef WRIST_PROFILES_SYSTEM_STORE
#undef WRIST_PROFILES_USER_STORE

}  // namespace platform::profiles
