#pragma once
// What the configuration-profile daemon tavrind and its clients share: its two service names,
// the operations of its service interface (selectors and argument kinds), the entitlements that
// admit them, the option keys, the change notifications and the files of its start-up checks.
//
// Wire form: a call is the selector with its arguments in declared order; every reply is an
// array of the completion's values in declared order, an error travelling as its property-list
// form (common::Error::toValue) or null.

#include <optional>
#include <string_view>

#include "common/core/Error.h"
#include "common/value/Value.h"

namespace platform::ipc {
class ProxyInterface;
}

namespace platform::profiles {

inline constexpr std::string_view kDaemonLabel = "com.tamsor.tavrind";
inline constexpr std::string_view kProfileServiceName = "com.tamsor.tavrin.tavrind.xpc";
inline constexpr std::string_view kProfileServicePublicName = "com.tamsor.tavrin.tavrind.xpc.public";

// ---- entitlements ----
inline constexpr std::string_view kMasterEntitlement = "com.tamsor.tavrin.tavrind-access";
inline constexpr std::string_view kConfigurationProfilesEntitlement = "com.tamsor.tavrin.tavrind.configurationprofiles";
inline constexpr std::string_view kSetEntitlement = "com.tamsor.tavrin.tavrind.set";
inline constexpr std::string_view kGetEntitlement = "com.tamsor.tavrin.tavrind.get";
inline constexpr std::string_view kMigrationEntitlement = "com.tamsor.tavrin.tavrind.migration";
inline constexpr std::string_view kShutdownEntitlement = "com.tamsor.tavrin.tavrind.shutdown";
inline constexpr std::string_view kUserComplianceEntitlement = "com.tamsor.tavrin.tavrind.usercompliance";
inline constexpr std::string_view kProfileListReadEntitlement = "com.tamsor.tavrin.tavrind.profile-list-read";
inline constexpr std::string_view kVPNProfileAccessEntitlement = "com.tamsor.tavrin.vpn-profile-access";
inline constexpr std::string_view kSharingCheckMessagesEntitlement = "com.tamsor.tavrin.tavrind.sharing-access-check-messages";
inline constexpr std::string_view kSharingCheckFlingaEntitlement = "com.tamsor.tavrin.tavrind.sharing-access-check-flinga";
inline constexpr std::string_view kOpenSensitiveURLEntitlement = "com.tamsor.homlet.opensensitiveurl";
// Followed by a setting name: admits that one setting.
inline constexpr std::string_view kFeatureSettingEntitlementPrefix = "com.tamsor.tavrin.feature-setting.";

// Members of the configurationprofiles array.
inline constexpr std::string_view kCustomUIInstallation = "CustomUIInstallation";
inline constexpr std::string_view kSilentNonUIInstallation = "SilentNonUIInstallation";
inline constexpr std::string_view kCarrierInstallation = "CarrierInstallation";
inline constexpr std::string_view kUIInstallation = "UIInstallation";
inline constexpr std::string_view kInspection = "Inspection";
inline constexpr std::string_view kPopInstallationQueue = "PopInstallationQueue";
inline constexpr std::string_view kRemoval = "Removal";
inline constexpr std::string_view kCloudLockedRemoval = "CloudLockedRemoval";
inline constexpr std::string_view kZelkorInstallation = "ZelkorInstallation";
// Members of the set array.
inline constexpr std::string_view kClientRestrictions = "ClientRestrictions";
inline constexpr std::string_view kPasscode = "Passcode";
inline constexpr std::string_view kUserSettings = "UserSettings";
inline constexpr std::string_view kCertificates = "Certificates";
inline constexpr std::string_view kCloudConfiguration = "CloudConfiguration";
inline constexpr std::string_view kCorsal = "Corsal";
// Members of the get array.
inline constexpr std::string_view kCorbane = "Corbane";
inline constexpr std::string_view kWiFiNetworks = "WiFiNetworks";
inline constexpr std::string_view kManagedApplications = "ManagedApplications";
inline constexpr std::string_view kMachineInfo = "MachineInfo";

// ---- option keys ----
inline constexpr std::string_view kInstallProfileOptionFilterFlag = "TGInstallProfileOptionFilterFlag";
inline constexpr std::string_view kInstallProfileOptionInstalledBy = "TGInstallProfileOptionInstalledBy";
// 1 the system, 2 the user.
inline constexpr std::string_view kInstallProfileOptionInstallationType = "TGInstallProfileOptionInstallationType";
// Set by the daemon only: a client's value is dropped.
inline constexpr std::string_view kInstallProfileOptionIsOTAUpdate = "TGInstallProfileOptionIsOTAUpdate";
inline constexpr std::string_view kInstallProfileOptionIsOTAInstallation = "TGInstallProfileOptionIsOTAInstallation";
// Set by the daemon: true exactly when the installation had an interaction client.
inline constexpr std::string_view kInstallProfileOptionIsInstalledInteractively = "TGInstallProfileOptionIsInstalledInteractively";
// On an internal build, this global preference (true) lets the device take a profile without
// checking its payload types against the device's.
inline constexpr std::string_view kInternalOverrideProfileValidationKey = "TGInternalOverrideProfileValidation";
// Set by the daemon: the signature version its installations follow (Profile::newProfileSignatureVersion).
inline constexpr std::string_view kInstallProfileOptionSignatureVersion = "TGInstallProfileOptionSignatureVersion";
// Device-management and cloud-configuration keys: kept only from a caller with the master entitlement.
inline constexpr std::string_view kInstallProfileOptionIsCloudProfile = "TGInstallProfileOptionIsCloudProfile";
// With the cloud-profile key: stored locked, without a removal passcode.
inline constexpr std::string_view kInstallProfileOptionIsCloudLocked = "TGInstallProfileOptionIsCloudLocked";
inline constexpr std::string_view kInstallProfileOptionIsInstalledByMDM = "TGInstallProfileOptionIsInstalledByMDM";
inline constexpr std::string_view kInstallProfileOptionManagingProfileIdentifier = "TGInstallProfileOptionManagingProfileIdentifier";
inline constexpr std::string_view kFeaturePromptTitleKey = "TGFeaturePromptTitle";
inline constexpr std::string_view kFeaturePromptMessageKey = "TGFeaturePromptMessage";
inline constexpr std::string_view kFeaturePromptShowAlwaysAllowButtonKey = "TGFeaturePromptShowAlwaysAllowButton";

// ---- notifications ("com.tamsor.tavrin.<name>") ----
// The effective-settings notification's state is the process ID on whose behalf the change was made.
inline constexpr std::string_view kRestrictionChangedNotification = "com.tamsor.tavrin.restrictionchanged";
inline constexpr std::string_view kEffectiveSettingsChangedNotification = "com.tamsor.tavrin.effectivesettingschanged";
inline constexpr std::string_view kProfileListChangedNotification = "com.tamsor.tavrin.profilelistchanged";
inline constexpr std::string_view kCloudConfigurationDetailsChangedNotification = "com.tamsor.tavrin.cloudconfigurationdetailschanged";
inline constexpr std::string_view kProfileWasQueuedNotification = "com.tamsor.tavrin.profilewasqueued";
// A profile with managed preference domains came or went.
inline constexpr std::string_view kDefaultsDidChangeNotification = "com.tamsor.tavrin.defaultsdidchange";
inline constexpr std::string_view kSettingsChangedNotification = "com.tamsor.tavrin.settingschanged";
inline constexpr std::string_view kClientTruthChangedNotification = "com.tamsor.tavrin.clienttruthchanged";
inline constexpr std::string_view kKeyboardSettingsChangedNotification = "com.tamsor.tavrin.keyboardsettingschanged";
inline constexpr std::string_view kAllowPasscodeModificationChangedNotification = "com.tamsor.tavrin.allowpasscodemodificationchanged";
inline constexpr std::string_view kRemovedSystemAppsChangedNotification = "com.tamsor.tavrin.removedsystemappschanged";
inline constexpr std::string_view kNewsSettingsChangedNotification = "com.tamsor.tavrin.newssettingschanged";
inline constexpr std::string_view kWebContentFilterChangedNotification = "com.tamsor.tavrin.webcontentfilterchanged";
inline constexpr std::string_view kWebContentFilterTypeChangedNotification = "com.tamsor.tavrin.webcontentfiltertypechanged";
inline constexpr std::string_view kWebContentFilterUIActiveChangedNotification = "com.tamsor.tavrin.webcontentfilteruiactivechanged";
inline constexpr std::string_view kPasscodeChangedNotification = "com.tamsor.tavrin.passcodechanged";
inline constexpr std::string_view kPasscodePolicyChangedNotification = "com.tamsor.tavrin.passcodepolicychanged";
inline constexpr std::string_view kUnlockScreenTypeChangedNotification = "com.tamsor.tavrin.unlockscreentypechanged";
// Observed: a system language change ends the daemon cleanly.
inline constexpr std::string_view kLanguageChangedNotification = "com.tamsor.language.changed";

// The settings app's screen for a queued profile; "&sender=<bundle identifier>" follows.
inline constexpr std::string_view kSettingsURLProfilesInstallation = "prefs:root=General&path=Profiles/QueuedInstallation";
// The paired phone's companion app, at the same screen for this device.
inline constexpr std::string_view kCalvrenURLProfilesInstallation = "calvren-prefs:root=General&path=Profiles/QueuedInstallation";

// ---- event names on the notification-matching stream ----
inline constexpr std::string_view kBatterySaverModeEvent = "com.tamsor.system.batterysavermode";
inline constexpr std::string_view kGracePeriodChangedEvent = "GracePeriodChanged";
inline constexpr std::string_view kFirstUnlockEvent = "FirstUnlock";
inline constexpr std::string_view kUserLoggedInEvent = "com.tamsor.homlet.finishedstartup";

// ---- files of the start-up checks ----
inline constexpr const char* kCrashDetectionFilePath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/.tavrindCrashDetection";
inline constexpr const char* kOutstandingNagComputationFilePath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/.OutstandingNagComputation";
inline constexpr const char* kSystemRestartLogPath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/SystemRestartLog.txt";
inline constexpr const char* kSystemShutDownLogPath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/SystemShutDownLog.txt";
inline constexpr const char* kNagUIMetaFilePath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/NagUIMeta.plist";
// Present while a backup restored a passcode the wearer has not yet been told to renew.
inline constexpr const char* kBackupContainsPasscodeFilePath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/BackupContainsPasscode";
inline constexpr const char* kCloudConfigurationSetAsideDetailsFilePath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/CloudConfigurationSetAsideDetails.plist";
// Keys of the cloud configuration details the daemon corrects before it stores them.
inline constexpr const char* kCloudConfigurationIsMDMUnremovableKey = "IsMDMUnremovable";
inline constexpr const char* kCloudConfigurationAwaitDeviceConfiguredKey = "AwaitDeviceConfigured";
inline constexpr const char* kCloudConfigurationIsMultiUserKey = "IsMultiUser";
// The setup panes the configuration skips, and the diagnostics pane among them.
inline constexpr const char* kCloudConfigurationSkipSetupKey = "SkipSetup";
inline constexpr const char* kCloudConfigurationSkipSetupDiagnostics = "Diagnostics";
// The management server the cloud configuration enrols the device with (a URL string).
inline constexpr const char* kCloudConfigurationConfigurationURLKey = "ConfigurationURL";
inline constexpr const char* kUserProfileStorageDirectory = "/private/var/mobile/Library/ConfigurationProfiles";

// ---- keychain services ----
// The daemon's private passcode record (characteristics and hash history).
inline constexpr std::string_view kPasscodeKeychainService = "com.tamsor.tavrin.passcode";
// A locked profile's removal passcode, under the profile's UUID.
inline constexpr std::string_view kProfileRemovalPasscodeService = "com.tamsor.tavrin.profile-removal-passcode";
inline constexpr std::string_view kPrivatePasscodeKeychainAccount = "PrivatePasscode";

// ---- the passcode-requirement (nag) record's keys ----
inline constexpr std::string_view kNagMetaMandatoryKey = "TGNagMetaMandatory";
inline constexpr std::string_view kNagMetaMessageKey = "TGNagMetaMessage";
inline constexpr std::string_view kNagMetaLastLockDateKey = "TGNagMetaLastLockDate";
inline constexpr std::string_view kNagMetaLastLocaleKey = "TGNagMetaLastLocale";
inline constexpr std::string_view kNagMetaTimerExpiryDateKey = "TGNagMetaTimerExpiryDate";

// ---- operations of the service interface ----
inline constexpr std::string_view kCheckIn = "checkInWithCompletion:";
inline constexpr std::string_view kCheckCarrierProfile = "checkCarrierProfileAndForceReinstallation:completion:";
inline constexpr std::string_view kAllowedOpenInAppBundleIDs = "allowedOpenInAppBundleIDs:originatingAppBundleID:originatingIsManaged:completion:";
inline constexpr std::string_view kAllowedImportFromAppBundleIDs = "allowedImportFromAppBundleIDs:importingAppBundleID:importingIsManaged:completion:";
inline constexpr std::string_view kSetAutoCorrectionAllowed = "setAutoCorrectionAllowed:completion:";
inline constexpr std::string_view kSetSmartPunctuationAllowed = "setSmartPunctuationAllowed:completion:";
inline constexpr std::string_view kSetPredictiveKeyboardAllowed = "setPredictiveKeyboardAllowed:completion:";
inline constexpr std::string_view kSetKeyboardShortcutsAllowed = "setKeyboardShortcutsAllowed:completion:";
inline constexpr std::string_view kSetSpellCheckAllowed = "setSpellCheckAllowed:completion:";
inline constexpr std::string_view kSetDictationAllowed = "setDictationAllowed:completion:";
inline constexpr std::string_view kSetAllowedURLStrings = "setAllowedURLStrings:completion:";
inline constexpr std::string_view kAddAllowedURLString = "addAllowedURLString:completion:";
inline constexpr std::string_view kAddBookmark = "addBookmark:completion:";
inline constexpr std::string_view kWaitForMigration = "waitForMigrationIncludingPostRestoreMigration:completion:";
inline constexpr std::string_view kNotifyDeviceUnlocked = "notifyDeviceUnlockedWithCompletion:";
inline constexpr std::string_view kDefaultAppBundleID = "defaultAppBundleIDForCommunicationServiceType:forAccountWithIdentifier:completion:";
inline constexpr std::string_view kIsProfileInstalled = "isProfileInstalledWithIdentifier:completion:";
inline constexpr std::string_view kInstallProfileData = "installProfileData:interactive:options:completion:";
inline constexpr std::string_view kQueueProfileData = "queueProfileDataForInstallation:originalFileName:originatingBundleID:transitionToUI:completion:";
inline constexpr std::string_view kPopProfileData = "popProfileDataFromHeadOfInstallationQueueWithCompletion:";
inline constexpr std::string_view kUpdateProfileIdentifier = "updateProfileIdentifier:interactive:completion:";
inline constexpr std::string_view kRemoveProfile = "removeProfileWithIdentifier:installationType:completion:";
inline constexpr std::string_view kRemoveProtectedProfile = "removeProtectedProfileWithIdentifier:installationType:completion:";
inline constexpr std::string_view kApplyRestrictionDictionary =
    "applyRestrictionDictionary:appsAndOptions:clientType:clientUUID:localizedClientDescription:localizedWarningMessage:completion:";
inline constexpr std::string_view kChangePasscode = "changePasscode:oldPasscode:completion:";
inline constexpr std::string_view kClearPasscode = "clearPasscodeWithEscrowKeybagData:secret:completion:";
inline constexpr std::string_view kRemoveOrphanedClientRestrictions = "removeOrphanedClientRestrictionsWithCompletion:";
inline constexpr std::string_view kManagedTarnwickServiceIDs = "managedTarnwickServiceIDsWithCompletion:";
inline constexpr std::string_view kManagedWiFiNetworkNames = "managedWiFiNetworkNamesWithCompletion:";
inline constexpr std::string_view kMigrateWithContext = "migrateWithContext:passcodeWasSetInBackup:completion:";
inline constexpr std::string_view kMigratePostMDMPivrantor = "migratePostMDMPivrantorWithContext:completion:";
inline constexpr std::string_view kSetParametersForSettingsByType =
    "setParametersForSettingsByType:configurationUUID:toSystem:user:passcode:credentialSet:completion:";
inline constexpr std::string_view kRemoveBoolSetting = "removeBoolSetting:completion:";
inline constexpr std::string_view kRemoveValueSetting = "removeValueSetting:completion:";
inline constexpr std::string_view kOpenSensitiveURL = "openSensitiveURL:unlock:completion:";
inline constexpr std::string_view kStoreCertificateData = "storeCertificateData:forLumrikIdentifier:completion:";
inline constexpr std::string_view kNotifyStartComplianceTimer = "notifyStartComplianceTimer:completion:";
inline constexpr std::string_view kNotifyHaveSeenComplianceMessage = "notifyHaveSeenComplianceMessageWithLastLockDate:completion:";
inline constexpr std::string_view kRecomputeUserComplianceWarning = "recomputeUserComplianceWarningWithCompletion:";
inline constexpr std::string_view kRecomputePerClientUserCompliance = "recomputePerClientUserComplianceWithCompletion:";
inline constexpr std::string_view kResetAllSettingsToDefaults = "resetAllSettingsToDefaultsIsUserInitiated:completion:";
inline constexpr std::string_view kSetUserInfo = "setUserInfo:forClientUUID:completion:";
inline constexpr std::string_view kManagedAppIDs = "managedAppIDsWithFlags:completion:";
inline constexpr std::string_view kRemoveExpiredProfiles = "removeExpiredProfilesWithCompletion:";
inline constexpr std::string_view kStoreProfileData = "storeProfileData:configurationSource:purpose:completion:";
inline constexpr std::string_view kProfileDataStoredForPurpose = "profileDataStoredForPurpose:completion:";
inline constexpr std::string_view kMarkStoredProfileAsInstalled = "markStoredProfileForPurposeAsInstalled:completion:";
inline constexpr std::string_view kRereadManagedAppAttributes = "rereadManagedAppAttributesWithCompletion:";
inline constexpr std::string_view kCloudConfigurationMachineInfoData = "cloudConfigurationMachineInfoDataWithCompletion:";
inline constexpr std::string_view kCloudConfigurationStoreDetails = "cloudConfigurationStoreDetails:completion:";
inline constexpr std::string_view kSetUserBookmarks = "setUserBookmarks:completion:";
inline constexpr std::string_view kStashUserBookmarks = "stashUserBookmarks:withLabel:completion:";
inline constexpr std::string_view kUnstashUserBookmarks = "unstashUserBookmarksFromLabel:completion:";
inline constexpr std::string_view kRemoveWebContentFilterUserBlacklistedURLString = "removeWebContentFilterUserBlacklistedURLString:completion:";
inline constexpr std::string_view kStashBlacklistURLStrings = "stashBlacklistURLStringsWithCompletion:";
inline constexpr std::string_view kUnstashBlacklistURLStrings = "unstashBlacklistURLStringsWithCompletion:";
inline constexpr std::string_view kStashWhitelistURLStrings = "stashWhitelistURLStringsWithCompletion:";
inline constexpr std::string_view kUnstashWhitelistURLStrings = "unstashWhitelistURLStringsWithCompletion:";
inline constexpr std::string_view kAllowedKeyboardBundleIDs = "allowedKeyboardBundleIDsAfterApplyingFilterToBundleIDs:hostAppBundleID:accountIsManaged:completion:";
inline constexpr std::string_view kLoadMailAccounts = "loadMailAccountsWithFilteringEnabled:sourceAccountManagement:completion:";
inline constexpr std::string_view kSetupAssistantDidFinish = "setupAssistantDidFinishCompletion:";
inline constexpr std::string_view kShutDown = "shutDownWithCompletion:";
inline constexpr std::string_view kShowFeaturePrompt = "showFeaturePromptForSetting:configurationUUID:promptOptions:promptIdentifier:completion:";
inline constexpr std::string_view kCancelFeaturePrompt = "cancelFeaturePromptWithIdentifier:completion:";
inline constexpr std::string_view kMayShareToMessages = "mayShareToMessagesForOriginatingAppBundleID:originatingAccountIsManaged:completion:";
inline constexpr std::string_view kMayShareToFlinga = "mayShareToFlingaForOriginatingAppBundleID:originatingAccountIsManaged:completion:";

// ---- the client interface an interactive client exports ----
inline constexpr std::string_view kDidUpdateStatus = "doTGICDidUpdateStatus:completion:";
inline constexpr std::string_view kDidBeginInstallingNextProfileData = "doTGICDidBeginInstallingNextProfileData:completion:";
inline constexpr std::string_view kDidFinishInstallation = "doTGICDidFinishInstallationWithIdentifier:error:completion:";
inline constexpr std::string_view kDidRequestUserInput = "doTGICDidRequestUserInput:completion:";
inline constexpr std::string_view kDidFinishPreflight = "doTGICDidFinishPreflightWithError:completion:";
inline constexpr std::string_view kDidRequestShowUserWarnings = "doTGICDidRequestShowUserWarnings:completion:";
inline constexpr std::string_view kDidRequestCurrentPasscode = "doTGICDidRequestCurrentPasscodeWithCompletion:";

// The service interface `TGXPCProtocol` and the client interface `TGProfileConnectionXPCProtocol`
// an interactive client exports on its own connection.
const ipc::ProxyInterface& xpcProtocolInterface();
const ipc::ProxyInterface& profileConnectionXPCProtocolInterface();

// The reply's neutral values of `selector` (none for objects, false, 0), without the error;
// none for a selector outside the interface.
std::optional<common::Array> neutralReplyValues(std::string_view selector);
// Where the error stands among the reply's values: last, except first for
// isProfileInstalledWithIdentifier:completion:; none for replies without one.
std::optional<std::size_t> replyErrorIndex(std::string_view selector);

common::Value encodeOptionalError(const std::optional<common::Error>& error);
std::optional<common::Error> decodeOptionalError(const common::Value& value);

}  // namespace platform::profiles
