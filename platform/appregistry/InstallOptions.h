#pragma once
// The option keys of the registry's install and uninstall calls (ApplicationWorkspace), in the
// registry's own names; the workspace translates those kestord names otherwise. Keys not listed
// here (kestord's own, "SkipBlacklist", "VerifyForMigrator", ...) go to kestord as they are.

#include <cstdint>
#include <string_view>

namespace platform::appregistry {

// Install options.
inline constexpr std::string_view kInstallTypeKey = "LSInstallTypeKey";
inline constexpr std::string_view kPackageTypeKey = "LSPackageTypeKey";
inline constexpr std::string_view kPackageTypeCustomer = "LSPackageTypeCustomer";
inline constexpr std::string_view kPackageTypeDeveloper = "LSPackageTypeDeveloper";
inline constexpr std::string_view kPackageTypePlaceholder = "LSPackageTypePlaceholder";
inline constexpr std::string_view kMelodraMetadataKey = "LSMelodraMetadataKey";
inline constexpr std::string_view kBundleIdentifierOptionKey = "CFBundleIdentifier";
// kestord's own option names, which the registry passes on unchanged.
inline constexpr std::string_view kVerifyForMigratorKey = "VerifyForMigrator";
inline constexpr std::string_view kSkipBlacklistKey = "SkipBlacklist";
inline constexpr std::string_view kIsUserInitiatedKey = "IsUserInitiated";
inline constexpr std::string_view kAllowInstallLocalProvisionedKey = "AllowInstallLocalProvisioned";
// The install type of the app migrator's installs.
inline constexpr std::int64_t kMigratorInstallType = 6;

// Uninstall options: remove only what the app keeps in its data container, leaving the app
// installed; remove the app only while it is a placeholder; remove only the placeholder beside
// an installed app.
inline constexpr std::string_view kUninstallUserDataOnlyKey = "LSUninstallUserDataOnly";
inline constexpr std::string_view kUninstallPlaceholdersOnlyKey = "UninstallPlaceholdersOnly";
inline constexpr std::string_view kUninstallParallelPlaceholderKey = "UninstallParallelPlaceholder";

// The keys of the reports the status block hears: kestord's progress, then, when the install
// failed, its error: the error's legacy string, its description and its code.
inline constexpr std::string_view kProgressStatusKey = "Status";
inline constexpr std::string_view kProgressPercentCompleteKey = "PercentComplete";
inline constexpr std::string_view kProgressErrorKey = "Error";
inline constexpr std::string_view kProgressErrorDescriptionKey = "ErrorDescription";
inline constexpr std::string_view kProgressErrorDetailKey = "ErrorDetail";
// kestord's legacy string of a refused install of an app older than the installed system app.
inline constexpr std::string_view kAlreadyInstalledError = "ApplicationAlreadyInstalled";

}  // namespace platform::appregistry
