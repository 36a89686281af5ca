#include "platform/appinstall/AppInstallation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/core/ReverseDns.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/device/Device.h"
#include "platform/security/Digest.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::appinstall {

namespace {

namespace stdfs = std::filesystem;
using appregistry::ApplicationProxy;
using appregistry::ApplicationWorkspace;

const sharedstate::SharedStateFile& installerState() {
    static const sharedstate::SharedStateFile file("appinstall", "installer.plist");
    return file;
}

common::Value& entry(common::Dictionary& state, const char* table, std::string_view key) {
    common::Value& found = state[table];
    if (!found.isDictionary()) found = common::Dictionary{};
    if (common::Value* value = found.find(key)) return *value;
    return found.set(std::string(key), common::Value());
}

const common::Value* lookup(const common::Dictionary& state, const char* table, std::string_view key) {
    auto found = state.find(table);
    return found == state.end() ? nullptr : found->second.find(key);
}

void append(common::Dictionary& state, const char* log, common::Value record) {
    common::Value& list = state[log];
    if (!list.isArray()) list = common::Array{};
    list.append(std::move(record));
}

common::Result<void> checkIdentifier(std::string_view identifier) {
    if (!common::isValidReverseDns(identifier))
        return common::fail(common::PlatformError::Invalid, "not a bundle identifier: " + std::string(identifier));
    return {};
}

common::Error installError(std::string_view legacy, std::string description) {
    common::Error error(std::string(kInstallErrorDomain), 1, std::move(description));
    error.setDetail(std::string(common::kLegacyErrorStringKey), std::string(legacy));
    return error;
}

common::Result<common::Value> bundleInfo(const stdfs::path& bundle) {
    TRY_ASSIGN(common::Value info, common::plist::readFile(bundle / "Info.plist"));
    if (!info.dictionary()) return common::fail(common::PlatformError::Malformed, "Info.plist is not a dictionary");
    return info;
}

std::optional<std::string> infoString(const common::Value& info, std::string_view key) {
    if (const std::string* text = info.stringAt(key)) return *text;
    return std::nullopt;
}

// Dotted numeric versions; a missing part reads as 0.
bool isNewer(std::string_view proposed, std::string_view installed) {
    auto next = [](std::string_view& text) {
        long part = 0;
        while (!text.empty() && text.front() != '.') {
            if (text.front() >= '0' && text.front() <= '9') part = part * 10 + (text.front() - '0');
            text.remove_prefix(1);
        }
        if (!text.empty()) text.remove_prefix(1);
        return part;
    };
    while (!proposed.empty() || !installed.empty()) {
        const long a = next(proposed), b = next(installed);
        if (a != b) return a > b;
    }
    return false;
}

// Makes the folder and its missing ancestors; those made by root are handed to mobile, as the
// containers of a device belong to the mobile user.
common::Result<void> makeContainerDirectory(const std::string& devicePath) {
    const stdfs::path target = common::fs::hostPath(devicePath);
    std::vector<stdfs::path> made;
    std::error_code ec;
    for (stdfs::path at = target; !at.empty() && !stdfs::exists(at, ec); at = at.parent_path()) made.push_back(at);
    stdfs::create_directories(target, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "mkdir " + devicePath + ": " + ec.message()));
    if (::geteuid() == 0) {
        const auto mobile = common::fs::userNamed("mobile");
        for (const stdfs::path& folder : made)
            (void)!::chown(folder.c_str(), mobile ? mobile->uid : common::fs::kMobileUid,
                           mobile ? mobile->gid : common::fs::kMobileUid);
    }
    return {};
}

common::Result<void> moveTree(const stdfs::path& from, const stdfs::path& to) {
    std::error_code ec;
    stdfs::remove_all(to, ec);
    stdfs::rename(from, to, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "move " + from.string() + ": " + ec.message()));
    return {};
}

// The bundles an install carries: the placeholder folder itself, or each item of the payload.
common::Result<std::vector<stdfs::path>> packageBundles(const stdfs::path& package, bool placeholder) {
    if (placeholder) return std::vector<stdfs::path>{package};
    std::vector<stdfs::path> bundles;
    std::error_code ec;
    for (const auto& item : stdfs::directory_iterator(package / "Payload", ec)) {
        const auto extension = item.path().extension();
        if (!item.is_symlink() && (extension == ".app" || extension == ".vpnplugin")) bundles.push_back(item.path());
    }
    if (ec) return common::fail(common::Error::posix(ec.value(), "no payload: " + ec.message()));
    if (bundles.empty()) return common::fail(installError("MissingBundle", "the payload holds no bundle"));
    std::sort(bundles.begin(), bundles.end(), [](const stdfs::path& a, const stdfs::path& b) {
        return (a.extension() == ".app") > (b.extension() == ".app");
    });
    return bundles;
}

common::Result<std::vector<appregistry::GroupContainer>> groupContainers(const common::Dictionary& state,
                                                                         std::string_view identifier) {
    std::vector<appregistry::GroupContainer> groups;
    const common::Value* declared = lookup(state, "Groups", identifier);
    if (!declared || !declared->array()) return groups;
    for (const common::Value& group : *declared->array()) {
        const std::string name(group.stringOr(""));
        TRY(checkIdentifier(name));
        const std::string container = std::string(kGroupContainerRoot) + "/" + name;
        TRY(makeContainerDirectory(container));
        groups.push_back({name, container});
    }
    return groups;
}

// The plug-ins of an installed bundle, in the order of their folders' names.
common::Result<std::vector<appregistry::PluginProxy>> plugins(const common::Dictionary& state,
                                                              const std::string& bundleDevicePath) {
    std::vector<stdfs::path> folders;
    std::error_code ec;
    for (const auto& item : stdfs::directory_iterator(common::fs::hostPath(bundleDevicePath + "/PlugIns"), ec))
        if (!item.is_symlink() && item.path().extension() == ".appex") folders.push_back(item.path());
    std::sort(folders.begin(), folders.end());
    std::vector<appregistry::PluginProxy> out;
    for (const stdfs::path& folder : folders) {
        auto info = bundleInfo(folder);
        if (!info || !info->stringAt(kBundleIdentifierKey)) continue;
        appregistry::PluginProxy plugin;
        plugin.bundleIdentifier = *info->stringAt(kBundleIdentifierKey);
        if (const common::Value* extension = info->find("NSExtension"))
            plugin.protocol = std::string(extension->find("NSExtensionPointIdentifier")
                                              ? extension->find("NSExtensionPointIdentifier")->stringOr("")
                                              : "");
        plugin.bundleURL = bundleDevicePath + "/PlugIns/" + folder.filename().string();
        TRY_ASSIGN(plugin.groupContainerURLs, groupContainers(state, plugin.bundleIdentifier));
        out.push_back(std::move(plugin));
    }
    return out;
}

std::optional<common::Bytes> executableHash(const stdfs::path& bundle, const common::Value& info) {
    const std::string* executable = info.stringAt("CFBundleExecutable");
    if (!executable || executable->find('/') != std::string::npos) return std::nullopt;
    auto bytes = common::fs::readFile(bundle / *executable);
    if (!bytes) return std::nullopt;
    return security::digest(security::DigestAlgorithm::Sha256, *bytes);
}

void reportFailure(const InstallProgress& progress, const common::Error& error, const InstallFailure* scripted) {
    if (!progress || (scripted && !scripted->reported)) return;
    auto legacy = error.details().find(std::string(common::kLegacyErrorStringKey));
    common::Dictionary report{{std::string(kProgressErrorKey), std::string(legacy != error.details().end()
                                                                                    ? legacy->second.stringOr("InstallFailed")
                                                                                    : "InstallFailed")}};
    if (!scripted) {
        report[std::string(kProgressErrorDescriptionKey)] = error.localizedDescription();
        report[std::string(kProgressErrorDetailKey)] = common::Value::int64(error.code());
    } else {
        if (scripted->description) report[std::string(kProgressErrorDescriptionKey)] = *scripted->description;
        if (scripted->detail) report[std::string(kProgressErrorDetailKey)] = common::Value::int64(*scripted->detail);
    }
    progress(common::Value(std::move(report)));
}

std::optional<InstallFailure> scriptedFailure(const common::Dictionary& state, std::string_view identifier,
                                              const std::string* packageType) {
    const common::Value* failure = lookup(state, "InstallFailures", identifier);
    if (!failure) return std::nullopt;
    InstallFailure scripted;
    scripted.error = std::string(failure->find("Error") ? failure->find("Error")->stringOr("InstallFailed") : "InstallFailed");
    scripted.detail = failure->int64At("ErrorDetail");
    if (const std::string* description = failure->stringAt("ErrorDescription")) scripted.description = *description;
    scripted.reported = failure->boolAt("Reported").value_or(true);
    if (const std::string* onlyFor = failure->stringAt("PackageType")) {
        if (!packageType || *onlyFor != *packageType) return std::nullopt;
        scripted.packageType = *onlyFor;
    }
    return scripted;
}

void reportPercent(const InstallProgress& progress, int percent) {
    if (progress)
        progress(common::Value(common::Dictionary{{std::string(kProgressPercentCompleteKey), common::Value::int64(percent)}}));
}

common::Result<void> install(const std::string& path, const common::Value& options, const InstallProgress& progress,
                             std::optional<InstallFailure>& scripted) {
    const std::string* packageType = options.stringAt(kPackageTypeKey);
    const std::string* identifier = options.stringAt(kBundleIdentifierKey);
    std::string named;
    if (!identifier) {
        // The registry services' install names no identifier: it is the package's bundle's.
        TRY_ASSIGN(std::vector<stdfs::path> found,
                   packageBundles(common::fs::hostPath(path), packageType && *packageType == kPackageTypePlaceholder));
        TRY_ASSIGN(common::Value foundInfo, bundleInfo(found.front()));
        const std::string* own = foundInfo.stringAt(kBundleIdentifierKey);
        if (!own) return common::fail(installError("MissingBundleIdentifier", "no identifier in the options or the bundle"));
        named = *own;
        identifier = &named;
    }
    TRY(checkIdentifier(*identifier));
    TRY_ASSIGN(common::Dictionary state, installerState().read());
    scripted = scriptedFailure(state, *identifier, packageType);
    if (scripted) return common::fail(installError(scripted->error, scripted->description.value_or("scripted failure")));

    const bool placeholder = packageType && *packageType == kPackageTypePlaceholder;
    TRY_ASSIGN(std::vector<stdfs::path> bundles, packageBundles(common::fs::hostPath(path), placeholder));
    TRY_ASSIGN(common::Value info, bundleInfo(bundles.front()));
    const std::string* bundleIdentifier = info.stringAt(kBundleIdentifierKey);
    if (!bundleIdentifier || *bundleIdentifier != *identifier)
        return common::fail(installError("BundleIdentifierMismatch", "the bundle is not " + *identifier));
    const std::string version = infoString(info, "CFBundleVersion").value_or("");

    auto& workspace = ApplicationWorkspace::defaultWorkspace();
    const auto existing = workspace.applicationProxyForIdentifier(*identifier);
    if (existing && !existing->isPlaceholder && existing->applicationType &&
        *existing->applicationType != appregistry::kUserApplicationType) {
        const std::string installedVersion = existing->bundleVersion.value_or("");
        if (!isNewer(version, installedVersion))
            return common::fail(installError(kAlreadyInstalledError, "Rejecting downgrade of system/internal app " +
                                                                         *identifier + ": installed version is " +
                                                                         installedVersion + ", proposed version is " +
                                                                         version));
    }
    reportPercent(progress, 30);

    const std::string container = std::string(kBundleContainerRoot) + "/" + *identifier;
    const std::string data = std::string(kDataContainerRoot) + "/" + *identifier;
    std::error_code cleared;
    stdfs::remove_all(common::fs::hostPath(container), cleared);
    if (cleared) return common::fail(common::Error::posix(cleared.value(), "clearing " + container));
    TRY(makeContainerDirectory(container));
    std::optional<common::Bytes> hash = executableHash(bundles.front(), info);
    for (const auto& bundle : bundles) {
        const auto target = common::fs::hostPath(container) / bundle.filename();
        if (placeholder) {
            std::error_code ec;
            stdfs::copy(bundle, target, stdfs::copy_options::recursive, ec);
            if (ec) return common::fail(common::Error::posix(ec.value(), "copying the placeholder: " + ec.message()));
        } else {
            TRY(moveTree(bundle, target));
        }
    }
    reportPercent(progress, 60);
    for (const char* item : {"Documents", "Library", "tmp"}) TRY(makeContainerDirectory(data + "/" + item));

    ApplicationProxy proxy;
    proxy.bundleIdentifier = *identifier;
    const bool systemApp = options.boolAt(kSystemAppInstallKey).value_or(false);
    proxy.applicationType = systemApp ? appregistry::kSystemApplicationType : appregistry::kUserApplicationType;
    if (!version.empty()) proxy.bundleVersion = version;
    proxy.shortVersionString = infoString(info, "CFBundleShortVersionString");
    proxy.isPlaceholder = placeholder;
    proxy.bundleURL = container + "/" + bundles.front().filename().string();
    proxy.bundleContainerURL = container;
    proxy.dataContainerURL = data;
    TRY_ASSIGN(proxy.groupContainerURLs, groupContainers(state, *identifier));
    TRY_ASSIGN(proxy.fennixPlugins, plugins(state, *proxy.bundleURL));
    proxy.teamID = infoString(info, kTeamIdentifierInfoKey);
    proxy.sdkVersion = infoString(info, kSdkVersionInfoKey);
    proxy.fileSharingEnabled = info.boolAt("UIFileSharingEnabled").value_or(false);
    // A bundle that carries its provisioning profile was validated by it.
    proxy.profileValidated = std::filesystem::exists(common::fs::hostPath(*proxy.bundleURL + "/embedded.mobileprovision"));
    proxy.localizedShortName = infoString(info, "CFBundleDisplayName");
    if (!proxy.localizedShortName) proxy.localizedShortName = infoString(info, "CFBundleName");
    proxy.wristelVersion = infoString(info, kWristelVersionInfoKey);
    proxy.isWristelApp = proxy.wristelVersion.has_value() ||
                         std::any_of(proxy.fennixPlugins.begin(), proxy.fennixPlugins.end(), [](const auto& plugin) {
                             return plugin.protocol == appregistry::kWristelPluginProtocol;
                         });
    reportPercent(progress, 90);

    TRY(installerState().update([&](common::Dictionary& current) -> common::Result<void> {
        if (hash) entry(current, "Metadata", *identifier) = common::Dictionary{{"ExecutableHash", *hash}};
        else if (auto metadata = current.find("Metadata"); metadata != current.end()) metadata->second.erase(*identifier);
        append(current, "Installs", common::Dictionary{{"Identifier", *identifier},
                                                      {"PackageType", packageType ? *packageType : std::string()},
                                                      {"Options", options}});
        return {};
    }));
    // The registry lists what was installed, so its workspace and observers see the app.
    return appregistry::AppRegistrySimulator::install({proxy});
}

// The unmet requirements, in their form; none when they are not a list or table of names.
std::optional<common::Value> unmetRequirements(const common::Value& requirements, const common::Value& capabilities) {
    auto has = [&](const std::string& name) { return capabilities.boolAt(name).value_or(false); };
    if (const common::Array* names = requirements.array()) {
        common::Array unmet;
        for (const common::Value& name : *names) {
            if (!name.string()) return std::nullopt;
            if (!has(*name.string())) unmet.push_back(name);
        }
        return common::Value(std::move(unmet));
    }
    if (const common::Dictionary* table = requirements.dictionary()) {
        common::Dictionary unmet;
        for (const auto& [name, needed] : *table) {
            if (!needed.isBool()) return std::nullopt;
            if (*needed.asBool() != has(name)) unmet.emplace(name, needed);
        }
        return common::Value(std::move(unmet));
    }
    return std::nullopt;
}

}  // namespace

bool applicationIsInstalled(std::string_view identifier) {
    return ApplicationWorkspace::defaultWorkspace().applicationIsInstalled(identifier);
}

std::optional<BundleProxy> bundleProxyForIdentifier(std::string_view identifier) {
    auto app = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(identifier);
    if (!app) return std::nullopt;
    BundleProxy proxy;
    proxy.bundleIdentifier = app->bundleIdentifier;
    proxy.bundleType = app->isPlaceholder ? "Placeholder" : app->applicationType.value_or(appregistry::kUserApplicationType);
    proxy.bundleURL = app->bundleURL;
    proxy.bundleContainerURL = app->bundleContainerURL;
    proxy.dataContainerURL = app->dataContainerURL;
    if (!app->groupContainerURLs.empty()) {
        proxy.groupContainerURLs.emplace();
        for (const auto& group : app->groupContainerURLs) (*proxy.groupContainerURLs)[group.groupIdentifier] = group.path;
    }
    struct stat st {};
    proxy.hasBackingBundle = proxy.bundleURL && ::lstat(common::fs::hostPath(*proxy.bundleURL).c_str(), &st) == 0;
    return proxy;
}

common::Result<void> installApplication(const std::string& path, const common::Value& options,
                                        const InstallProgress& progress) {
    std::optional<InstallFailure> scripted;
    common::Result<void> result = install(path, options, progress, scripted);
    if (!result) reportFailure(progress, result.error(), scripted ? &*scripted : nullptr);
    return result;
}

common::Result<void> uninstallApplication(std::string_view identifier, const common::Dictionary& options) {
    TRY(checkIdentifier(identifier));
    const bool placeholdersOnly = common::Value(options).boolAt(kUninstallPlaceholdersOnlyKey).value_or(false);
    const bool userDataOnly = common::Value(options).boolAt(kUninstallUserDataOnlyKey).value_or(false);
    bool scriptedFailure = false;
    TRY(installerState().update([&](common::Dictionary& state) -> common::Result<void> {
        append(state, "Uninstalls", common::Dictionary{{"Identifier", std::string(identifier)}, {"Options", options}});
        scriptedFailure = lookup(state, "UninstallFailures", identifier) != nullptr;
        return {};
    }));
    if (scriptedFailure) return common::fail(installError("UninstallFailed", "scripted failure"));
    auto app = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(identifier);
    if (!app || (placeholdersOnly && !app->isPlaceholder)) return {};
    if (userDataOnly) {
        if (!app->dataContainerURL) return {};
        // Its folders stay, empty, as a fresh install makes them.
        std::error_code ec;
        std::vector<stdfs::path> contents;
        for (const auto& folder : stdfs::directory_iterator(common::fs::hostPath(*app->dataContainerURL), ec))
            if (folder.is_directory() && !folder.is_symlink())
                for (const auto& item : stdfs::directory_iterator(folder.path(), ec)) contents.push_back(item.path());
        for (const stdfs::path& item : contents)
            if (!ec) stdfs::remove_all(item, ec);
        if (ec) return common::fail(common::Error::posix(ec.value(), "emptying " + *app->dataContainerURL + ": " + ec.message()));
        return {};
    }
    std::error_code ec;
    for (const auto& container : {app->bundleContainerURL, placeholdersOnly ? std::nullopt : app->dataContainerURL})
        if (container) stdfs::remove_all(common::fs::hostPath(*container), ec);
    return appregistry::AppRegistrySimulator::uninstall({*app});
}

std::optional<common::Dictionary> KestorCheckCapabilitiesMatch(const common::Value& requirements,
                                                               const common::Dictionary& options) {
    auto capabilities = device::Device::shared().property(std::string(kDeviceCapabilitiesProperty));
    if (!capabilities || !capabilities->isDictionary()) return std::nullopt;
    auto unmet = unmetRequirements(requirements, *capabilities);
    if (!unmet) return std::nullopt;
    auto state = installerState().read();
    if (!state) return std::nullopt;
    const common::Value optionValues(options);
    const common::Value* identifier = optionValues.find(kBundleIdentifierKey);
    const common::Value* blocked = identifier && identifier->string() ? lookup(*state, "BlockedApps", *identifier->string())
                                                                      : nullptr;
    common::Dictionary result{{std::string(kCapabilitiesMatchKey), unmet->size() == 0 && !blocked},
                              {std::string(kAppBlacklistedKey), blocked != nullptr}};
    if (unmet->size() > 0) result[std::string(kMismatchedCapabilitiesKey)] = std::move(*unmet);
    return result;
}

common::Result<AppMetadata> KestorCopyAppMetadata(std::string_view identifier) {
    if (!applicationIsInstalled(identifier))
        return common::fail(installError("ApplicationNotInstalled", std::string(identifier) + " is not installed"));
    TRY_ASSIGN(common::Dictionary state, installerState().read());
    AppMetadata metadata;
    if (const common::Value* recorded = lookup(state, "Metadata", identifier))
        if (const common::Bytes* hash = recorded->dataAt("ExecutableHash")) metadata.wristelAppExecutableHash = *hash;
    return metadata;
}

common::Result<void> registerSafeHarbor(const std::string& path, std::string_view identifier,
                                        std::int64_t containerClass, const common::Value&) {
    if (containerClass != 2 && containerClass != 4 && containerClass != 6 && containerClass != 7)
        return common::fail(installError("InvalidContainerType", "Safe harbors are not supported for container type " +
                                                                     std::to_string(containerClass)));
    TRY(checkIdentifier(identifier));
    return installerState().update([&](common::Dictionary& state) -> common::Result<void> {
        if (lookup(state, "HarborFailures", identifier))
            return common::fail(installError("SafeHarborFailed", "scripted failure"));
        const std::string harbor = std::string(kSafeHarborRoot) + "/" + std::string(identifier);
        TRY(makeContainerDirectory(kSafeHarborRoot));
        TRY(moveTree(common::fs::hostPath(path), common::fs::hostPath(harbor)));
        entry(state, "SafeHarbors", identifier) = harbor;
        return {};
    });
}

common::Result<void> AppInstallationForTesting::addBuiltInApplication(std::string_view identifier,
                                                                      std::string_view version) {
    TRY(checkIdentifier(identifier));
    const std::string data = std::string(kDataContainerRoot) + "/" + std::string(identifier);
    TRY(makeContainerDirectory(data));
    ApplicationProxy proxy;
    proxy.bundleIdentifier = std::string(identifier);
    proxy.applicationType = appregistry::kSystemApplicationType;
    if (!version.empty()) proxy.bundleVersion = std::string(version);
    proxy.dataContainerURL = data;
    return appregistry::AppRegistrySimulator::install({proxy});
}

common::Result<void> AppInstallationForTesting::failInstalls(std::string_view identifier,
                                                             std::string_view legacyErrorString,
                                                             std::optional<std::string_view> packageType) {
    InstallFailure failure;
    failure.error = std::string(legacyErrorString);
    if (packageType) failure.packageType = std::string(*packageType);
    return failInstalls(identifier, failure);
}

common::Result<void> AppInstallationForTesting::failInstalls(std::string_view identifier, const InstallFailure& failure) {
    return installerState().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Value scripted(common::Dictionary{{"Error", failure.error}, {"Reported", failure.reported}});
        if (failure.detail) scripted.set("ErrorDetail", common::Value::int64(*failure.detail));
        if (failure.description) scripted.set("ErrorDescription", *failure.description);
        if (failure.packageType) scripted.set("PackageType", *failure.packageType);
        entry(state, "InstallFailures", identifier) = std::move(scripted);
        return {};
    });
}

common::Result<void> AppInstallationForTesting::clearInstallFailures(std::string_view identifier) {
    return installerState().update([&](common::Dictionary& state) -> common::Result<void> {
        for (const char* table : {"InstallFailures", "UninstallFailures"})
            if (auto failures = state.find(table); failures != state.end()) failures->second.erase(identifier);
        return {};
    });
}

common::Result<void> AppInstallationForTesting::failUninstalls(std::string_view identifier) {
    return installerState().update([&](common::Dictionary& state) -> common::Result<void> {
        entry(state, "UninstallFailures", identifier) = true;
        return {};
    });
}

common::Result<void> AppInstallationForTesting::setApplicationGroups(std::string_view identifier,
                                                                     const std::vector<std::string>& groups) {
    return installerState().update([&](common::Dictionary& state) -> common::Result<void> {
        entry(state, "Groups", identifier) = common::Array(groups.begin(), groups.end());
        return {};
    });
}

common::Result<void> AppInstallationForTesting::failSafeHarbors(std::string_view identifier) {
    return installerState().update([&](common::Dictionary& state) -> common::Result<void> {
        entry(state, "HarborFailures", identifier) = true;
        return {};
    });
}

common::Result<void> AppInstallationForTesting::blockApplication(std::string_view identifier) {
    return installerState().update([&](common::Dictionary& state) -> common::Result<void> {
        entry(state, "BlockedApps", identifier) = true;
        return {};
    });
}

common::Result<common::Dictionary> AppInstallationForTesting::state() { return installerState().read(); }

}  // namespace platform::appinstall
