#pragma once
// The files that small payloads write for other parts of the system, and the notices that tell
// those parts to read them again.

#include <string_view>

namespace platform::profiles {

inline constexpr const char* kSystemHomeScreenLayoutFilePath = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/HomeScreenLayout.plist";
inline constexpr const char* kUserHomeScreenLayoutFilePath = "/private/var/mobile/Library/ConfigurationProfiles/UserHomeScreenLayout.plist";
inline constexpr const char* kSystemNotificationSettingsFilePath = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/NotificationSettings.plist";
inline constexpr const char* kUserNotificationSettingsFilePath = "/private/var/mobile/Library/ConfigurationProfiles/UserNotificationSettings.plist";
inline constexpr const char* kSharedDeviceConfigurationFilePath = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/SharedDeviceConfiguration.plist";

inline constexpr std::string_view kHomeScreenLayoutChangedNotification = "com.tamsor.tavrin.homescreenlayoutchanged";
inline constexpr std::string_view kUserNotificationsSettingsChangedNotification = "com.tamsor.tavrin.usernotificationsettingschanged";
inline constexpr std::string_view kAppWhitelistDidChangeNotification = "com.tamsor.tavrin.appwhitelistchanged";
// The setup assistant's domain and its key for a finished setup.
inline constexpr const char* kSetupAssistantDomain = "com.tamsor.welko";
inline constexpr const char* kSetupDoneKey = "SetupDone";

// The profiles that carry a built-in web content filter: a profile's identifier -> the payload's UUID.
inline constexpr std::string_view kDMProfileWithWebContentFilterToPayloadUUIDDependencyKey = "ProfileWithWebContentFilterToPayloadUUID";
// The media-streaming payloads: which payload allows which destination devices (by hardware
// address) and which set which destination's password, each with its reciprocal domain; the
// passwords' keychain service; the streaming preferences and their device filter.
inline constexpr std::string_view kDMPayloadUUIDToSkyrelWhitelistMACDependencyKey = "PayloadUUIDToSkyrelWhitelistMAC";
inline constexpr std::string_view kDMSkyrelWhitelistMACToPayloadUUIDDependencyKey = "SkyrelWhitelistMACToPayloadUUID";
inline constexpr std::string_view kDMPayloadUUIDToSkyrelPasswordDeviceNameDependencyKey = "PayloadUUIDToSkyrelPasswordDeviceName";
inline constexpr std::string_view kDMSkyrelPasswordDeviceNameToPayloadUUIDDependencyKey = "SkyrelPasswordDeviceNameToPayloadUUID";
inline constexpr std::string_view kSkyrelPasswordServiceKey = "com.tamsor.skyrel.password";
inline constexpr const char* kSkyrelPreferencesDomain = "com.tamsor.skyrel";
inline constexpr const char* kSkyrelDeviceFilterKey = "deviceFilter";
inline constexpr std::string_view kSkyrelPreferencesChangedNotification = "com.tamsor.skyrel.preferenceschanged";
inline constexpr std::string_view kFeatureSkyrelSecuritySettingsUIAllowed = "TGFeatureSkyrelSecuritySettingsUIAllowed";

}  // namespace platform::profiles
