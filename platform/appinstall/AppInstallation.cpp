#include "platform/appinstall/AppInstallation.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "common/core/ReverseDns.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/appregistry/AppRegistrySimulator.h"

namespace platform::appinstall {

namespace {

namespace stdfs = std::filesystem;

std::mutex stateMutex;

stdfs::path statePath() { return common::fs::platformStateDir() / kStateFile; }

common::Result<common::Value> readState() {
    std::error_code ec;
    if (!stdfs::exists(statePath(), ec)) return common::Value(common::Dictionary{});
    TRY_ASSIGN(common::Value value, common::plist::readFile(statePath()));
    if (!value.dictionary())
        return common::fail(common::PlatformError::Malformed, "the installation record is not a dictionary");
    return value;
}

common::Result<void> writeState(const common::Value& state) {
    TRY(common::fs::makeDirectories(common::fs::platformStateDir()));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(state));
    return common::fs::writeFileAtomically(statePath(), bytes);
}

// Applies `change` to the record under the lock and writes it back.
template <class Change>
auto updateState(Change change) -> decltype(change(std::declval<common::Value&>())) {
    std::lock_guard lock(stateMutex);
    TRY_ASSIGN(common::Value state, readState());
    auto result = change(state);
    if (result) TRY(writeState(state));  // a failed change leaves the record as it was
    return result;
}

common::Value& entry(common::Value& state, const char* table, std::string_view key) {
    common::Value* found = state.find(table);
    if (!found || !found->dictionary()) found = &state.set(table, common::Dictionary{});
    if (common::Value* value = found->find(key)) return *value;
    return found->set(std::string(key), common::Value());
}

const common::Value* lookup(const common::Value& state, const char* table, std::string_view key) {
    const common::Value* found = state.find(table);
    return found ? found->find(key) : nullptr;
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

common::Result<void> makeDirectory(const std::string& devicePath) {
    std::error_code ec;
    stdfs::create_directories(common::fs::hostPath(devicePath), ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "mkdir " + devicePath + ": " + ec.message()));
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

// What the app registry lists for an app this daemon installed.
appregistry::ApplicationProxy registryRecord(std::string_view identifier, const char* type, std::string_view version,
                                             bool placeholder) {
    appregistry::ApplicationProxy proxy;
    proxy.bundleIdentifier = std::string(identifier);
    proxy.applicationType = type;
    if (!version.empty()) proxy.bundleVersion = std::string(version);
    proxy.isPlaceholder = placeholder;
    return proxy;
}

common::Result<void> install(common::Value& state, const std::string& path, const common::Value& options,
                             appregistry::ApplicationProxy& installed) {
    const std::string* identifier = options.stringAt(kBundleIdentifierKey);
    if (!identifier) return common::fail(installError("MissingBundleIdentifier", "no identifier in the options"));
    TRY(checkIdentifier(*identifier));
    const std::string* packageType = options.stringAt(kPackageTypeKey);
    if (const common::Value* failure = lookup(state, "InstallFailures", *identifier)) {
        const std::string* onlyFor = failure->stringAt("PackageType");
        if (!onlyFor || (packageType && *onlyFor == *packageType))
            return common::fail(installError(std::string(failure->find("Error")->stringOr("InstallFailed")),
                                             "scripted failure"));
    }

    const bool placeholder = packageType && *packageType == kPackageTypePlaceholder;
    TRY_ASSIGN(std::vector<stdfs::path> bundles, packageBundles(common::fs::hostPath(path), placeholder));
    TRY_ASSIGN(common::Value info, bundleInfo(bundles.front()));
    const std::string* bundleIdentifier = info.stringAt(kBundleIdentifierKey);
    if (!bundleIdentifier || *bundleIdentifier != *identifier)
        return common::fail(installError("BundleIdentifierMismatch", "the bundle is not " + *identifier));
    const std::string version(info.find("CFBundleVersion") ? info.find("CFBundleVersion")->stringOr("") : "");

    if (const common::Value* installed = lookup(state, "Apps", *identifier);
        installed && installed->boolAt("BuiltIn").value_or(false)) {
        const std::string installedVersion(installed->find("Version") ? installed->find("Version")->stringOr("") : "");
        if (!isNewer(version, installedVersion))
            return common::fail(installError(kAlreadyInstalledError, "Rejecting downgrade of system/internal app " +
                                                                         *identifier + ": installed version is " +
                                                                         installedVersion + ", proposed version is " +
                                                                         version));
    }

    const std::string container = std::string(kBundleContainerRoot) + "/" + *identifier;
    const std::string data = std::string(kDataContainerRoot) + "/" + *identifier;
    std::error_code cleared;
    stdfs::remove_all(common::fs::hostPath(container), cleared);
    if (cleared) return common::fail(common::Error::posix(cleared.value(), "clearing " + container));
    TRY(makeDirectory(container));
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
    for (const char* item : {"Documents", "Library", "tmp"}) TRY(makeDirectory(data + "/" + item));

    common::Dictionary groups;
    if (const common::Value* declared = lookup(state, "Groups", *identifier); declared && declared->array()) {
        for (const common::Value& group : *declared->array()) {
            const std::string name(group.stringOr(""));
            TRY(checkIdentifier(name));
            const std::string groupContainer = std::string(kGroupContainerRoot) + "/" + name;
            TRY(makeDirectory(groupContainer));
            groups[name] = groupContainer;
        }
    }
    entry(state, "Apps", *identifier) = common::Dictionary{
        {"Type", placeholder ? "Placeholder" : "User"},
        {"BundlePath", container + "/" + bundles.front().filename().string()},
        {"BundleContainer", container},
        {"DataContainer", data},
        {"GroupContainers", std::move(groups)},
        {"Version", version},
    };
    common::Value record(common::Dictionary{
        {"Identifier", *identifier},
        {"PackageType", packageType ? *packageType : std::string()},
        {"Options", options},
    });
    common::Value* installs = state.find("Installs");
    if (!installs || !installs->array()) installs = &state.set("Installs", common::Array{});
    installs->append(std::move(record));
    installed = registryRecord(*identifier, appregistry::kUserApplicationType, version, placeholder);
    return {};
}

}  // namespace

bool applicationIsInstalled(std::string_view identifier) {
    std::lock_guard lock(stateMutex);
    auto state = readState();
    return state && lookup(*state, "Apps", identifier) && lookup(*state, "Apps", identifier)->dictionary();
}

std::optional<BundleProxy> bundleProxyForIdentifier(std::string_view identifier) {
    std::lock_guard lock(stateMutex);
    auto state = readState();
    if (!state) return std::nullopt;
    const common::Value* app = lookup(*state, "Apps", identifier);
    if (!app || !app->dictionary()) return std::nullopt;
    BundleProxy proxy;
    proxy.bundleIdentifier = std::string(identifier);
    proxy.bundleType = std::string(app->find("Type") ? app->find("Type")->stringOr("User") : "User");
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (const std::string* s = app->stringAt(key)) return *s;
        return std::nullopt;
    };
    proxy.bundleURL = text("BundlePath");
    proxy.bundleContainerURL = text("BundleContainer");
    proxy.dataContainerURL = text("DataContainer");
    if (const common::Dictionary* groups = app->dictionaryAt("GroupContainers")) {
        proxy.groupContainerURLs.emplace();
        for (const auto& [group, url] : *groups) (*proxy.groupContainerURLs)[group] = std::string(url.stringOr(""));
    }
    struct stat st {};
    proxy.hasBackingBundle = proxy.bundleURL && ::lstat(common::fs::hostPath(*proxy.bundleURL).c_str(), &st) == 0;
    return proxy;
}

common::Result<void> installApplication(const std::string& path, const common::Value& options,
                                        const InstallProgress& progress) {
    appregistry::ApplicationProxy installed;
    common::Result<void> result =
        updateState([&](common::Value& state) { return install(state, path, options, installed); });
    // The registry lists what was installed, so its workspace and observers see the app.
    if (result) result = appregistry::AppRegistrySimulator::install({installed});
    if (!result && progress) {
        const common::Value* legacy = result.error().details().count(std::string(common::kLegacyErrorStringKey))
                                          ? &result.error().details().at(std::string(common::kLegacyErrorStringKey))
                                          : nullptr;
        progress(common::Value(common::Dictionary{
            {std::string(kProgressErrorKey), std::string(legacy ? legacy->stringOr("InstallFailed") : "InstallFailed")},
            {std::string(kProgressErrorDescriptionKey), result.error().localizedDescription()},
            {std::string(kProgressErrorDetailKey), common::Value::int64(result.error().code())},
        }));
    }
    return result;
}

common::Result<void> registerSafeHarbor(const std::string& path, std::string_view identifier,
                                        std::int64_t containerClass, const common::Value&) {
    if (containerClass != 2 && containerClass != 4 && containerClass != 6 && containerClass != 7)
        return common::fail(installError("InvalidContainerType", "Safe harbors are not supported for container type " +
                                                                     std::to_string(containerClass)));
    TRY(checkIdentifier(identifier));
    return updateState([&](common::Value& state) -> common::Result<void> {
        if (lookup(state, "HarborFailures", identifier))
            return common::fail(installError("SafeHarborFailed", "scripted failure"));
        const std::string harbor = std::string(kSafeHarborRoot) + "/" + std::string(identifier);
        TRY(makeDirectory(kSafeHarborRoot));
        TRY(moveTree(common::fs::hostPath(path), common::fs::hostPath(harbor)));
        entry(state, "SafeHarbors", identifier) = harbor;
        return {};
    });
}

common::Result<void> AppInstallationForTesting::addBuiltInApplication(std::string_view identifier,
                                                                      std::string_view version) {
    TRY(updateState([&](common::Value& state) -> common::Result<void> {
        TRY(checkIdentifier(identifier));
        const std::string data = std::string(kDataContainerRoot) + "/" + std::string(identifier);
        TRY(makeDirectory(data));
        entry(state, "Apps", identifier) = common::Dictionary{
            {"Type", "System"}, {"BuiltIn", true}, {"Version", std::string(version)}, {"DataContainer", data}};
        return {};
    }));
    return appregistry::AppRegistrySimulator::install(
        {registryRecord(identifier, appregistry::kSystemApplicationType, version, false)});
}

common::Result<void> AppInstallationForTesting::failInstalls(std::string_view identifier,
                                                             std::string_view legacyErrorString,
                                                             std::optional<std::string_view> packageType) {
    return updateState([&](common::Value& state) -> common::Result<void> {
        common::Value failure(common::Dictionary{{"Error", std::string(legacyErrorString)}});
        if (packageType) failure.set("PackageType", std::string(*packageType));
        entry(state, "InstallFailures", identifier) = std::move(failure);
        return {};
    });
}

common::Result<void> AppInstallationForTesting::clearInstallFailures(std::string_view identifier) {
    return updateState([&](common::Value& state) -> common::Result<void> {
        if (common::Value* failures = state.find("InstallFailures")) failures->erase(identifier);
        return {};
    });
}

common::Result<void> AppInstallationForTesting::setApplicationGroups(std::string_view identifier,
                                                                     const std::vector<std::string>& groups) {
    return updateState([&](common::Value& state) -> common::Result<void> {
        common::Array list(groups.begin(), groups.end());
        entry(state, "Groups", identifier) = std::move(list);
        return {};
    });
}

common::Result<void> AppInstallationForTesting::failSafeHarbors(std::string_view identifier) {
    return updateState([&](common::Value& state) -> common::Result<void> {
        entry(state, "HarborFailures", identifier) = true;
        return {};
    });
}

common::Result<common::Dictionary> AppInstallationForTesting::state() {
    std::lock_guard lock(stateMutex);
    TRY_ASSIGN(common::Value state, readState());
    return *state.dictionary();
}

}  // namespace platform::appinstall
