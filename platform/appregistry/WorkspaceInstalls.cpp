// The registry's install and uninstall calls: forwarded to kestord over the installation
// framework's connection, the registry's option keys translated to kestord's, the receipt's
// entries turned into the registry's records and announced.

#include <algorithm>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistry/InstallOptions.h"
#include "platform/appregistry/RegistryRecord.h"
#include "platform/install/KestorInstallerConnection.h"

namespace platform::appregistry {

namespace {

namespace pi = platform::install;
using common::Dictionary;
using common::Value;

struct Translation {
    std::string_view registryKey;
    std::string_view installerKey;
};

// The registry's names of kestord's options; a key not listed goes as it is.
constexpr Translation kInstallKeys[] = {
    {"LSPackageTypeKey", "PackageType"},
    {"LSInstallTypeKey", "LSInstallType"},
    {"LSMelodraMetadataKey", "MelodraMetadata"},
};
constexpr Translation kPackageTypes[] = {
    {"LSPackageTypeCustomer", "Customer"},
    {"LSPackageTypePlaceholder", "Placeholder"},
    {"LSPackageTypeDeveloper", "Developer"},
};
constexpr Translation kUninstallKeys[] = {
    {"LSUninstallUserDataOnly", "UserDataOnly"},
};

template <std::size_t N>
std::string translated(std::string_view key, const Translation (&table)[N]) {
    for (const Translation& t : table)
        if (t.registryKey == key) return std::string(t.installerKey);
    return std::string(key);
}

template <std::size_t N>
Dictionary translate(const Dictionary& options, const Translation (&keys)[N]) {
    Dictionary out;
    for (const auto& [key, value] : options) {
        const std::string name = translated(key, keys);
        if (name == "PackageType" && value.string())
            out.insert_or_assign(name, Value(translated(*value.string(), kPackageTypes)));
        else
            out.insert_or_assign(name, value);
    }
    return out;
}

// What a failed call gives the caller: kestord's own error, or the transport's.
common::Result<Dictionary> callInstaller(std::string_view selector, common::Array arguments, const WorkspaceStatusBlock& status) {
    pi::InstallerDelegate delegate;
    if (status)
        delegate.progress = [status](const Value& progress) {
            if (const Dictionary* report = progress.dictionary()) status(*report);
        };
    pi::KestorInstallerConnection installer(std::move(delegate));
    TRY_ASSIGN(pi::InstallerReply reply, installer.callSync(selector, std::move(arguments)));
    if (reply.error) return common::fail(std::move(*reply.error));
    const Dictionary* receipt = reply.result ? reply.result->dictionary() : nullptr;
    return receipt ? *receipt : Dictionary{};
}

std::optional<std::string> textAt(const Value& dictionary, std::string_view key) {
    const std::string* text = dictionary.stringAt(key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::vector<GroupContainer> groupContainers(const Value& entry) {
    std::vector<GroupContainer> groups;
    if (const Dictionary* found = entry.dictionaryAt("GroupContainers"))
        for (const auto& [group, path] : *found)
            if (path.string()) groups.push_back({group, *path.string()});
    return groups;
}

Value infoPlistOf(const std::optional<std::string>& bundlePath) {
    if (!bundlePath) return Value(Dictionary{});
    auto info = common::plist::readFile(common::fs::hostPath(*bundlePath + "/Info.plist"));
    return info && info->isDictionary() ? *info : Value(Dictionary{});
}

PluginProxy pluginOf(const Value& entry) {
    PluginProxy plugin;
    plugin.bundleIdentifier = entry.stringAt("CFBundleIdentifier") ? *entry.stringAt("CFBundleIdentifier") : std::string();
    plugin.bundleURL = textAt(entry, "Path");
    const Value info = infoPlistOf(plugin.bundleURL);
    if (const Value* extension = info.find("NSExtension"))
        plugin.protocol = textAt(*extension, "NSExtensionPointIdentifier").value_or("");
    plugin.groupContainerURLs = groupContainers(entry);
    return plugin;
}

// One app of kestord's receipt (its app-registry entry) as the registry records it.
ApplicationProxy applicationOf(const Value& entry) {
    ApplicationProxy proxy;
    proxy.bundleIdentifier = *entry.stringAt("CFBundleIdentifier");
    proxy.applicationType = textAt(entry, "ApplicationType");
    proxy.bundleURL = textAt(entry, "Path");
    proxy.bundleContainerURL = textAt(entry, "BundleContainer");
    proxy.dataContainerURL = textAt(entry, "Container");
    proxy.groupContainerURLs = groupContainers(entry);
    if (const Value* entitlements = entry.find("Entitlements"); entitlements && entitlements->isDictionary()) proxy.entitlements = *entitlements;
    proxy.isPlaceholder = entry.boolAt("IsPlaceholder").value_or(false);
    proxy.isDeletable = entry.boolAt("IsDeletable").value_or(true);
    proxy.isAdHocCodeSigned = entry.boolAt("IsAdHocSigned").value_or(false);
    proxy.signerIdentity = textAt(entry, "SignerIdentity");
    if (const Dictionary* environment = entry.dictionaryAt("EnvironmentVariables")) proxy.environmentVariables = *environment;
    proxy.hasParallelPlaceholder = entry.find("ParallelPlaceholderPath") != nullptr;
    if (const Value* type = entry.find("LSInstallType"))
        if (auto n = type->asInt64(); n && *n >= 0) proxy.installType = proxy.originalInstallType = static_cast<std::uint32_t>(*n);
    if (const Value* usage = entry.find("StaticDiskUsage"))
        if (auto n = usage->asInt64(); n && *n >= 0) proxy.staticDiskUsage = static_cast<std::uint64_t>(*n);
    proxy.wristelVersion = textAt(entry, "WristelVersion");
    proxy.isWristelApp = proxy.wristelVersion.has_value();
    if (const common::Array* counterparts = entry.arrayAt("LSCounterpartIdentifiers")) {
        proxy.counterpartIdentifiers.emplace();
        for (const Value& id : *counterparts)
            if (id.string()) proxy.counterpartIdentifiers->push_back(*id.string());
    }
    const Value info = infoPlistOf(proxy.bundleURL);
    proxy.bundleVersion = textAt(info, "CFBundleVersion");
    proxy.shortVersionString = textAt(info, "CFBundleShortVersionString");
    proxy.localizedShortName = textAt(info, "CFBundleDisplayName");
    if (!proxy.localizedShortName) proxy.localizedShortName = textAt(info, "CFBundleName");
    // An app that names itself nowhere goes by its bundle's folder name.
    proxy.localizedName = proxy.localizedShortName;
    if (!proxy.localizedName && proxy.bundleURL) proxy.localizedName = std::filesystem::path(*proxy.bundleURL).stem().string();
    proxy.sdkVersion = textAt(info, "DTPlatformVersion");
    proxy.companionApplicationIdentifier = textAt(info, "WKCompanionAppBundleIdentifier");
    proxy.fileSharingEnabled = info.boolAt("UIFileSharingEnabled").value_or(false);
    return proxy;
}

// The receipt's apps with their plug-ins; entries of other kinds (frameworks) are not records.
ApplicationProxies applicationsOf(const Dictionary& receipt) {
    ApplicationProxies apps;
    const auto found = receipt.find("InstalledAppInfoArray");
    const common::Array* entries = found == receipt.end() ? nullptr : found->second.array();
    if (!entries) return apps;
    for (const Value& entry : *entries)
        if (entry.stringAt("CFBundleIdentifier") && !entry.stringAt("PluginOwnerBundleID") && entry.stringAt("ApplicationType") &&
            *entry.stringAt("ApplicationType") != "Framework")
            apps.push_back(applicationOf(entry));
    for (const Value& entry : *entries) {
        const std::string* owner = entry.stringAt("PluginOwnerBundleID");
        if (!owner || !entry.stringAt("CFBundleIdentifier")) continue;
        auto app = std::find_if(apps.begin(), apps.end(), [&](const ApplicationProxy& a) { return a.bundleIdentifier == *owner; });
        if (app != apps.end()) app->fennixPlugins.push_back(pluginOf(entry));
    }
    return apps;
}

// What the status block hears of a failed install: the error's legacy string (the generic one
// when it has none, as a transport failure), description and code.
Dictionary failureReport(const common::Error& error) {
    const auto legacy = error.details().find(std::string(common::kLegacyErrorStringKey));
    const std::string* name = legacy == error.details().end() ? nullptr : legacy->second.string();
    return Dictionary{{std::string(kProgressErrorKey), Value(name ? *name : std::string("APIInternalError"))},
                      {std::string(kProgressErrorDescriptionKey), Value(error.localizedDescription())},
                      {std::string(kProgressErrorDetailKey), Value::int64(error.code())}};
}

bool isTrue(const Dictionary& options, std::string_view key) {
    const auto found = options.find(std::string(key));
    return found != options.end() && found->second.asBool().value_or(false);
}

}  // namespace

common::Result<ApplicationProxies> ApplicationWorkspace::installApplication(const std::string& path, const Dictionary& options,
                                                                            const WorkspaceStatusBlock& status) {
    auto installed = callInstaller(pi::kInstallURL, {Value(path), Value(translate(options, kInstallKeys))}, status);
    if (!installed) {
        if (status) status(failureReport(installed.error()));
        return common::fail(std::move(installed.error()));
    }
    const Dictionary& receipt = *installed;
    ApplicationProxies apps = applicationsOf(receipt);
    if (!apps.empty()) TRY(AppRegistrySimulator::install(apps));
    return apps;
}

common::Result<void> ApplicationWorkspace::uninstallApplication(std::string_view bundleIdentifier, const Dictionary& options,
                                                                const WorkspaceStatusBlock& status) {
    const Dictionary translated = translate(options, kUninstallKeys);
    TRY_ASSIGN(Dictionary receipt, callInstaller(pi::kUninstallIdentifiers,
                                                 {Value(common::Array{Value(std::string(bundleIdentifier))}), Value(translated)}, status));
    // Only the app's data, or only the placeholder beside it, went: the app stays registered.
    if (isTrue(translated, "UserDataOnly") || isTrue(translated, "UninstallParallelPlaceholder")) return {};
    ApplicationProxies removed;
    const auto found = receipt.find("UninstalledAppInfoArray");
    if (const common::Array* entries = found == receipt.end() ? nullptr : found->second.array())
        for (const Value& entry : *entries)
            if (const std::string* id = entry.stringAt("CFBundleIdentifier"))
                if (auto proxy = applicationProxyForIdentifier(*id)) removed.push_back(std::move(*proxy));
    if (!removed.empty()) TRY(AppRegistrySimulator::uninstall(removed));
    return {};
}

}  // namespace platform::appregistry

namespace platform::appregistry {

common::Result<void> ApplicationWorkspace::registerApplicationDictionary(const Dictionary& entry) {
    const Value value(entry);
    if (!value.stringAt("CFBundleIdentifier")) return common::fail(common::PlatformError::Invalid, "the entry has no CFBundleIdentifier");
    if (const std::string* owner = value.stringAt("PluginOwnerBundleID")) {
        auto app = applicationProxyForIdentifier(*owner);
        if (!app) return common::fail(common::PlatformError::NotFound, "the plug-in's app is not registered: " + *owner);
        PluginProxy plugin = pluginOf(value);
        std::erase_if(app->fennixPlugins, [&](const PluginProxy& p) { return p.bundleIdentifier == plugin.bundleIdentifier; });
        app->fennixPlugins.push_back(std::move(plugin));
        return AppRegistrySimulator::install({*app});
    }
    return AppRegistrySimulator::install({applicationOf(value)});
}

common::Result<void> ApplicationWorkspace::rebuildFromInstalledApps() {
    common::Array entries;
    {
        // Callbacks come before the reply, on the connection's queue.
        pi::InstallerDelegate delegate;
        delegate.enumerated = [&entries](const Value& app, const std::optional<common::Error>&) {
            if (app.isDictionary()) entries.push_back(app);
        };
        pi::KestorInstallerConnection installer(std::move(delegate));
        TRY_ASSIGN(pi::InstallerReply reply, installer.callSync(pi::kEnumerateInstalledApps, {Value(Dictionary{})}));
        if (reply.error) return common::fail(std::move(*reply.error));
    }
    common::Array apps, placeholders;
    for (Value& entry : entries) {
        const std::string* type = entry.stringAt("ApplicationType");
        (type && *type == "SystemAppPlaceholder" ? placeholders : apps).push_back(std::move(entry));
    }
    ApplicationProxies records = applicationsOf(Dictionary{{"InstalledAppInfoArray", Value(std::move(apps))}});
    TRY(AppRegistrySimulator::rebuildDatabase());
    TRY_ASSIGN(ApplicationProxies previous, detail::readApplications());
    ApplicationProxies stale;
    for (const ApplicationProxy& old : previous)
        if (std::none_of(records.begin(), records.end(), [&](const ApplicationProxy& r) { return r.bundleIdentifier == old.bundleIdentifier; }))
            stale.push_back(old);
    if (!stale.empty()) TRY(AppRegistrySimulator::uninstall(stale));
    for (const Value& placeholder : placeholders)
        if (placeholder.stringAt("CFBundleIdentifier")) TRY(AppRegistrySimulator::addSystemPlaceholder(applicationOf(placeholder)));
    return AppRegistrySimulator::install(records);
}

common::Result<BootBuild> ApplicationWorkspace::buildDatabaseAtBoot(const std::optional<std::string>& runningBuild) {
    BootBuild build;
    TRY_ASSIGN(build.builtFor, detail::databaseBuild());
    if (!runningBuild) build.reason = BootBuildReason::BuildUnknown;
    else if (!build.builtFor) build.reason = BootBuildReason::FirstBuild;
    else if (*build.builtFor != *runningBuild) build.reason = BootBuildReason::BuildChanged;
    else return build;
    TRY(rebuildFromInstalledApps());
    if (runningBuild) TRY(detail::recordDatabaseBuild(*runningBuild));
    return build;
}

common::Result<void> ApplicationWorkspace::unregisterApplication(const std::string& bundlePath) {
    TRY_ASSIGN(ApplicationProxies apps, allInstalledApplications());
    for (ApplicationProxy& app : apps) {
        if (app.bundleURL == bundlePath) return AppRegistrySimulator::uninstall({app});
        if (std::erase_if(app.fennixPlugins, [&](const PluginProxy& p) { return p.bundleURL == bundlePath; }) > 0)
            return AppRegistrySimulator::install({app});
    }
    return common::fail(common::PlatformError::NotFound, "no registered bundle at " + bundlePath);
}

}  // namespace platform::appregistry
