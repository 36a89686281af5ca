#pragma once
// The installation service's public names: install and uninstall options, the keys of install
// progress reports, of the capability check and of app metadata, and the error names callers
// act on. The install calls (AppInstallation.h) and, later, the installation daemon share them.

#include <cstdint>
#include <string_view>

namespace platform::appinstall {

// The entitlement naming the installation service's calls a process may make (an array of
// "InstallForAppRegistry", "UninstallForAppRegistry", "GetAppMetadata", ...); the capability
// check needs none.
inline constexpr std::string_view kInstallerEntitlement = "com.tamsor.private.kestor.allowedSPI";

// Install options.
inline constexpr std::string_view kInstallTypeKey = "LSInstallTypeKey";
inline constexpr std::string_view kPackageTypeKey = "LSPackageTypeKey";
inline constexpr std::string_view kPackageTypeCustomer = "LSPackageTypeCustomer";
inline constexpr std::string_view kPackageTypePlaceholder = "LSPackageTypePlaceholder";
inline constexpr std::string_view kMelodraMetadataKey = "LSMelodraMetadataKey";
inline constexpr std::string_view kBundleIdentifierKey = "CFBundleIdentifier";
inline constexpr std::string_view kVerifyForMigratorKey = "VerifyForMigrator";
inline constexpr std::string_view kSkipBlacklistKey = "SkipBlacklist";
inline constexpr std::string_view kIsUserInitiatedKey = "IsUserInitiated";
// A removable system app: installed as a system app the wearer may delete.
inline constexpr std::string_view kSystemAppInstallKey = "SystemAppInstall";
inline constexpr std::int64_t kMigratorInstallType = 6;

// Uninstall options: remove the app only while it is a placeholder; remove only what the app
// keeps in its data container, leaving the app installed.
inline constexpr std::string_view kUninstallPlaceholdersOnlyKey = "UninstallPlaceholdersOnly";
inline constexpr std::string_view kUninstallUserDataOnlyKey = "LSUninstallUserDataOnly";

// Keys of install progress reports: how far the install is, or why it failed.
inline constexpr std::string_view kProgressPercentCompleteKey = "PercentComplete";
inline constexpr std::string_view kProgressErrorKey = "Error";
inline constexpr std::string_view kProgressErrorDescriptionKey = "ErrorDescription";
inline constexpr std::string_view kProgressErrorDetailKey = "ErrorDetail";
inline constexpr std::string_view kAlreadyInstalledError = "ApplicationAlreadyInstalled";
inline constexpr std::string_view kInstallErrorDomain = "KXInstallerErrorDomain";

// The capability check's result.
inline constexpr std::string_view kCapabilitiesMatchKey = "CapabilitiesMatch";
inline constexpr std::string_view kAppBlacklistedKey = "AppBlacklisted";
inline constexpr std::string_view kMismatchedCapabilitiesKey = "MismatchedCapabilities";

// The device profile property the check judges against: {capability name: bool}.
inline constexpr std::string_view kDeviceCapabilitiesProperty = "DeviceCapabilities";

// Info.plist keys the installation service records of a bundle besides the platform's own.
inline constexpr std::string_view kTeamIdentifierInfoKey = "TeamIdentifier";
inline constexpr std::string_view kSdkVersionInfoKey = "DTPlatformVersion";
inline constexpr std::string_view kWristelVersionInfoKey = "WKWristelVersion";

// Container classes of safe harbors.
inline constexpr std::int64_t kAppDataContainerClass = 2;

}  // namespace platform::appinstall
