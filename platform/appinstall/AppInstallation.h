#pragma once
// Installing and uninstalling apps through the app registry services, the installation
// service's capability check and app metadata, and safe-harbor registration, against a
// stand-in installation daemon that runs inside its callers. Installed apps are the registry's
// records (platform/appregistry), one record for every process of the device root; what the
// installer keeps besides (scripted failures, group assignments, the block list, executable
// hashes, the log of installs, harbors) is its own shared state file (platform/sharedstate,
// "appinstall/installer.plist"). An installed app gets:
//   its bundles in  kBundleContainerRoot/<identifier>/,
//   a data container kDataContainerRoot/<identifier>/ (Documents, Library, tmp),
//   a group container kGroupContainerRoot/<group>/ for each group set for it or for one of its
//   plug-ins by a test, in the order set (the first is the primary one).
// Containers belong to the mobile user, whoever installs. A harbor moves the harbored data into
// kSafeHarborRoot/<identifier>.
//
// Identifiers name folders here, so only reverse-DNS identifiers are accepted.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/appinstall/AppInstallProtocol.h"

namespace platform::appinstall {

inline constexpr const char* kBundleContainerRoot = "/private/var/containers/Bundle/Application";
inline constexpr const char* kDataContainerRoot = "/private/var/mobile/Containers/Data/Application";
inline constexpr const char* kGroupContainerRoot = "/private/var/mobile/Containers/Shared/AppGroup";
inline constexpr const char* kSafeHarborRoot = "/private/var/mobile/Containers/SafeHarbor";

struct BundleProxy {
    std::string bundleIdentifier;
    std::string bundleType;  // "User", "System", or "Placeholder" while only a placeholder is installed
    std::optional<std::string> bundleURL;
    std::optional<std::string> bundleContainerURL;
    std::optional<std::string> dataContainerURL;
    // Group identifier -> group container.
    std::optional<std::map<std::string, std::string>> groupContainerURLs;
    bool hasBackingBundle = false;
};

bool applicationIsInstalled(std::string_view identifier);
std::optional<BundleProxy> bundleProxyForIdentifier(std::string_view identifier);

// Installs the bundle (placeholder package) or the "Payload" of a staging folder (customer
// package) at the device path `path`; the bundle is moved (a placeholder copied) into its
// container and registered, as a user app or, with kSystemAppInstallKey, a removable system
// app; it is a wrist app when it names its wrist-app version or has a wrist-app plug-in. The options name the identifier (the bundle's must match), or the bundle's is taken. While it
// works `progress` hears {"PercentComplete": n}; a failure is reported to it ({"Error",
// "ErrorDescription", "ErrorDetail"}) before the call returns it, unless scripted otherwise;
// the error's legacy string is the "Error" value.
using InstallProgress = std::function<void(const common::Value&)>;
common::Result<void> installApplication(const std::string& path, const common::Value& options,
                                        const InstallProgress& progress = {});

// Removes the app: its bundle and data containers and its record. With
// {"UninstallPlaceholdersOnly": true} only a placeholder is removed. An app that is not
// installed (or not a placeholder, with that option) is left as it is, successfully. With
// {"LSUninstallUserDataOnly": true} the data container is emptied and the app stays.
common::Result<void> uninstallApplication(std::string_view identifier, const common::Dictionary& options = {});

// Judges `requirements` (the app's device-capability requirements: an array of capability
// names, or a dictionary of name -> needed) against the device profile's capabilities and the
// installer's block list, for the app that options[kBundleIdentifierKey] names:
// {"CapabilitiesMatch": bool, "AppBlacklisted": bool, "MismatchedCapabilities": (the unmet
// requirements, in their form)}. None when the requirements or the device cannot be read.
std::optional<common::Dictionary> KestorCheckCapabilitiesMatch(const common::Value& requirements,
                                                               const common::Dictionary& options);

struct AppMetadata {
    // SHA-256 of the app's executable, recorded at install.
    std::optional<common::Bytes> wristelAppExecutableHash;
};
common::Result<AppMetadata> KestorCopyAppMetadata(std::string_view identifier);

// Moves the data at the device path `path` into the identifier's safe-harbor container.
// Container classes 2, 4, 6 and 7 are supported.
common::Result<void> registerSafeHarbor(const std::string& path, std::string_view identifier,
                                        std::int64_t containerClass, const common::Value& options = {});

// A scripted install failure.
struct InstallFailure {
    std::string error;                        // the "Error" name, and the error's legacy string
    std::optional<std::int64_t> detail;       // "ErrorDetail"
    std::optional<std::string> description;  // "ErrorDescription"
    bool reported = true;                     // told to the progress callback before returning
    std::optional<std::string> packageType;   // only installs of this package type fail
};

// Scripting and inspection for tests.
struct AppInstallationForTesting {
    // A built-in app of that version: installed, and never replaced by a version not newer.
    static common::Result<void> addBuiltInApplication(std::string_view identifier, std::string_view version);
    // Installs of the identifier (of that package type only, when given) fail with that legacy
    // error string, until cleared (with the scripted uninstall failures).
    static common::Result<void> failInstalls(std::string_view identifier, std::string_view legacyErrorString,
                                             std::optional<std::string_view> packageType = std::nullopt);
    static common::Result<void> failInstalls(std::string_view identifier, const InstallFailure& failure);
    static common::Result<void> clearInstallFailures(std::string_view identifier);
    // Uninstalls of the identifier fail (with "UninstallFailed") until the next clear.
    static common::Result<void> failUninstalls(std::string_view identifier);
    // Installs of the app or plug-in of that identifier get these group containers, in order.
    static common::Result<void> setApplicationGroups(std::string_view identifier, const std::vector<std::string>& groups);
    static common::Result<void> failSafeHarbors(std::string_view identifier);
    // The app is on the installation service's block list.
    static common::Result<void> blockApplication(std::string_view identifier);
    // The installer's own state: {"Installs": [{"Identifier", "PackageType", "Options"}],
    // "Uninstalls": [{"Identifier", "Options"}], "SafeHarbors": {identifier: container}, ...}.
    static common::Result<common::Dictionary> state();
};

}  // namespace platform::appinstall
