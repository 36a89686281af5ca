#pragma once
// Installing apps through the app registry services, and registering safe harbors, against a
// stand-in installation daemon. Its record is one property list in the platform's state folder
// (kStateFile); calls from any process of the device root see the same record, each call a
// read-modify-write under a process-wide lock. An installed app gets:
//   its bundles in  kBundleContainerRoot/<identifier>/,
//   a data container kDataContainerRoot/<identifier>/ (Documents, Library, tmp),
//   a group container kGroupContainerRoot/<group>/ for each group set for it by a test.
// A harbor moves the harbored data into kSafeHarborRoot/<identifier>.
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

namespace platform::appinstall {

inline constexpr const char* kStateFile = "appinstall.plist";
inline constexpr const char* kBundleContainerRoot = "/private/var/containers/Bundle/Application";
inline constexpr const char* kDataContainerRoot = "/private/var/mobile/Containers/Data/Application";
inline constexpr const char* kGroupContainerRoot = "/private/var/mobile/Containers/Shared/AppGroup";
inline constexpr const char* kSafeHarborRoot = "/private/var/mobile/Containers/SafeHarbor";

// Install options.
inline constexpr std::string_view kInstallTypeKey = "LSInstallTypeKey";
inline constexpr std::string_view kPackageTypeKey = "LSPackageTypeKey";
inline constexpr std::string_view kPackageTypeCustomer = "LSPackageTypeCustomer";
inline constexpr std::string_view kPackageTypePlaceholder = "LSPackageTypePlaceholder";
inline constexpr std::string_view kMelodraMetadataKey = "LSMelodraMetadataKey";
inline constexpr std::string_view kBundleIdentifierKey = "CFBundleIdentifier";
inline constexpr std::string_view kVerifyForMigratorKey = "VerifyForMigrator";
inline constexpr std::string_view kSkipBlacklistKey = "SkipBlacklist";
inline constexpr std::int64_t kMigratorInstallType = 6;

// Keys of the progress dictionaries of a failed install, and of its error's details.
inline constexpr std::string_view kProgressErrorKey = "Error";
inline constexpr std::string_view kProgressErrorDescriptionKey = "ErrorDescription";
inline constexpr std::string_view kProgressErrorDetailKey = "ErrorDetail";
inline constexpr std::string_view kAlreadyInstalledError = "ApplicationAlreadyInstalled";
inline constexpr std::string_view kInstallErrorDomain = "KXInstallerErrorDomain";

// Container classes of safe harbors.
inline constexpr std::int64_t kAppDataContainerClass = 2;

struct BundleProxy {
    std::string bundleIdentifier;
    std::string bundleType;  // "User", or "Placeholder" while only a placeholder is installed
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
// package) at the device path `path`. The options name the identifier; the bundle's must match.
// A failure is reported to `progress` ({"Error", "ErrorDescription", "ErrorDetail"}) before the
// call returns it; the error's legacy string is the "Error" value.
using InstallProgress = std::function<void(const common::Value&)>;
common::Result<void> installApplication(const std::string& path, const common::Value& options,
                                        const InstallProgress& progress = {});

// Moves the data at the device path `path` into the identifier's safe-harbor container.
// Container classes 2, 4, 6 and 7 are supported.
common::Result<void> registerSafeHarbor(const std::string& path, std::string_view identifier,
                                        std::int64_t containerClass, const common::Value& options = {});

// Scripting and inspection for tests.
struct AppInstallationForTesting {
    // A built-in app of that version: installed, and never replaced by a version not newer.
    static common::Result<void> addBuiltInApplication(std::string_view identifier, std::string_view version);
    // Installs of the identifier (of that package type only, when given) fail with that legacy
    // error string, until cleared.
    static common::Result<void> failInstalls(std::string_view identifier, std::string_view legacyErrorString,
                                             std::optional<std::string_view> packageType = std::nullopt);
    static common::Result<void> clearInstallFailures(std::string_view identifier);
    // Installs of the identifier get these group containers.
    static common::Result<void> setApplicationGroups(std::string_view identifier, const std::vector<std::string>& groups);
    static common::Result<void> failSafeHarbors(std::string_view identifier);
    // The record: {"Apps": {identifier: {"Type", "BundlePath", "DataContainer", "GroupContainers", ...}},
    // "SafeHarbors": {identifier: container}, "Installs": [{"Identifier", "PackageType", "Options"}]}.
    static common::Result<common::Dictionary> state();
};

}  // namespace platform::appinstall
