#pragma once
// Where the configuration-profile store keeps its files, and the keys of its metadata and
// cloud-configuration details dictionaries.

namespace platform::profiles {

inline constexpr const char* kSystemProfileStorageDirectory = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles";
inline constexpr const char* kSystemPublicInfoDirectory = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/PublicInfo";
inline constexpr const char* kSystemMetadataFilePath = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/TGMeta.plist";
inline constexpr const char* kUserMetadataFilePath = "/private/var/mobile/Library/ConfigurationProfiles/TGMeta.plist";
inline constexpr const char* kCloudConfigurationDetailsFilePath = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/CloudConfigurationDetails.plist";
inline constexpr const char* kLegacyCloudConfigurationDetailsFilePath = "/private/var/mobile/Library/ConfigurationProfiles/CloudConfigurationDetails.plist";
inline constexpr const char* kPostSetupAutoInstallProfilePath = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/PostSetupProfile.plist";
inline constexpr const char* kLegacyPostSetupAutoInstallProfilePath = "/private/var/mobile/Library/ConfigurationProfiles/PostSetupProfile.plist";

inline constexpr const char* kMetaLastMigratedBuildKey = "TGMetaLastMigratedBuild";
inline constexpr const char* kMetaLastMDMMigratedBuildKey = "TGMetaLastMDMMigratedBuild";

// Where older builds kept the store; its public information folder sat inside it, so the whole
// folder moves into the system group container as one.
inline constexpr const char* kLegacyProfileStorageDirectory = "/private/var/db/ConfigurationProfiles";
inline constexpr const char* kLegacyPublicInfoDirectory = "/private/var/db/ConfigurationProfiles/PublicInfo";
inline constexpr const char* kSystemProfileLibraryDirectory = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library";
inline constexpr const char* kUserPublicInfoDirectory = "/private/var/mobile/Library/ConfigurationProfiles/PublicInfo";
// Older builds' account tags: payload UUID -> the tag of the account that payload made.
inline constexpr const char* kTagsMappingFilePath = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/TagsMapping.plist";
// Keychain items associated with the cloud identity of the device they were made on: anything
// -> persistent reference; removed after a restore onto another device.
inline constexpr const char* kLumrikKeychainMapPath = "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/LumrikKeychainMap.plist";
// Older builds' passcode history, folded into the passcode's keychain record once.
inline constexpr const char* kLegacyPasscodeHistoryFilePath = "/private/var/mobile/Library/ConfigurationProfiles/PasswordHistory.plist";

inline constexpr const char* kCloudConfigurationIsSupervisedKey = "IsSupervised";
inline constexpr const char* kCloudConfigurationAllowPairingKey = "AllowPairing";
// The supervising hosts' certificates (DER), whose holders pair with a supervised device.
inline constexpr const char* kCloudConfigurationSupervisorHostsKey = "SupervisorHostCertificates";
inline constexpr const char* kCloudConfigurationIsMandatoryKey = "IsMandatory";
inline constexpr const char* kCloudConfigurationUserModeKey = "UserMode";
inline constexpr const char* kCloudConfigurationUICompleteKey = "CloudConfigurationUIComplete";
inline constexpr const char* kCloudConfigurationPostSetupProfileWasInstalledKey = "PostSetupProfileWasInstalled";

// What the daemon is told about the migration it completes.
enum class MigrationContext : int {
    DeviceErasure = 0,
    SoftwareUpdate = 1,
    RestoreFromSameDevice = 2,
    RestoreFromDifferentDevice = 3,
};

}  // namespace platform::profiles
