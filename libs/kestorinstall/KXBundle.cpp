#include "libs/kestorinstall/KXBundle.h"

#include <array>

#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFennixPluginBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "libs/kestorinstall/KXUtilities.h"

namespace kestor {

namespace {

using common::Value;

KXFileManager& files() { return KXFileManager::defaultManager(); }
KXGlobalConfiguration& configuration() { return KXGlobalConfiguration::sharedInstance(); }

std::string pathExtension(const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

bool hasPrefix(const std::string& path, const std::string& prefix) { return path.compare(0, prefix.size(), prefix) == 0; }

// "(<domain>:<code> <description>)" of an error, as the library's error lines show one.
std::string rendered(const common::Error& error) {
    return "(" + error.domain() + ":" + std::to_string(error.code()) + " " + error.localizedDescription() + ")";
}

}  // namespace

std::string_view KXBundleTypeDescription(std::uint8_t type) {
    static constexpr std::array<std::string_view, 12> kNames{
        "Unknown",   "System App", "Internal App",  "Disk Image App",      "User App", "Unknown", "VPN Plugin", "App Extension",
        "Framework", "XPCService", "Embedded Vorod App", "System App Placeholder"};
    return type < kNames.size() ? kNames[type] : "Unknown";
}

int KXCompareVersions(std::string_view a, std::string_view b) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // Compare the runs by value: strip leading zeros, then length, then digits.
            std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
            while (ra.size() > 1 && ra.front() == '0') ra.remove_prefix(1);
            while (rb.size() > 1 && rb.front() == '0') rb.remove_prefix(1);
            if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
            if (const int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
            i = ei, j = ej;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i, ++j;
    }
    if (i == a.size() && j == b.size()) return 0;
    return i == a.size() ? -1 : 1;
}

KXBundle::~KXBundle() = default;

std::pair<std::string, std::string> KXBundle::splitURL(const std::string& url) {
    std::string trimmed = url;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    if (slash == std::string::npos) return {".", trimmed};
    return {slash == 0 ? "/" : trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

std::string KXBundle::lastPathComponent(const std::string& path) { return splitURL(path).second; }

common::Result<std::string> KXBundle::_URLOfFirstBundleInDirectory(const std::string& directory, std::string_view extension) {
    auto items = files().urlsForItemsInDirectoryAtURL(directory, Symlinks::Ignore);
    if (!items)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 36, &items.error(), nullptr,
                                            "Failed to scan for bundles with extension %@ in directory %@", extension, directory));
    for (const std::string& item : *items)
        if (pathExtension(item) == extension) return item;
    return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 36, nullptr, nullptr,
                                        "Failed to locate a bundle with extension %@ in directory %@", extension, directory));
}

common::Result<std::vector<std::string>> KXBundle::listNestedItems(const KXBundle& parent, const std::string& subdirectory,
                                                                   const ItemPredicate& predicate) {
    const std::string directory = parent.bundleURL() + "/" + subdirectory;
    auto items = files().urlsForItemsInDirectoryAtURL(directory, Symlinks::Ignore);
    if (!items) {
        if (KXIsPosixError(items.error(), 2)) return std::vector<std::string>{};
        return common::fail(
            KX_LOGGED_ERROR(kKXInstallerErrorDomain, 54, &items.error(), nullptr, "Failed to discover bundles in directory %@", directory));
    }
    std::vector<std::string> accepted;
    for (const std::string& item : *items)
        if (!predicate || predicate(item)) accepted.push_back(item);
    return accepted;
}

std::string KXBundle::bundleURL() const {
    std::string url = location_.parentDirectory;
    const auto append = [&](const std::string& component) {
        if (url.empty() || url.back() != '/') url += '/';
        url += component;
    };
    if (location_.subdirectory) append(*location_.subdirectory);
    append(location_.name);
    return url;
}

const std::set<std::string>& KXBundle::_infoPlistKeysToLoad() const {
    static const std::set<std::string> keys{
        "CFBundleExecutable",    "CFBundleIdentifier", "CFBundleShortVersionString",   "CFBundleVersion",
        "CFBundlePackageType",   "CFBundleName",       "CFBundleDisplayName",          "UIVPNPlugin",
        "VPNPlugin",             "MinimumProductVersion", "MinimumOSVersion",          "UIDeviceFamily",
        "InstallDeviceClasses",  "UIBackgroundModes",  "XPCService",                   "NSExtension",
        "UIRequiredDeviceCapabilities", "UISupportedDevices", "SupportedDevices",      "WKCompanionAppBundleIdentifier",
        "DUVComplicationPrincipalClass", "DUVComplicationSupportedFamilies", "WKWristelApp", "LSApplicationLaunchProhibited",
        "LSCounterpartIdentifiers", "INAlternativeAppNames"};
    return keys;
}

const std::optional<common::Dictionary>& KXBundle::infoPlistSubset() const {
    // A failed load is not kept: the next access tries again.
    if (!infoPlistSubset_) infoPlistSubset_ = KXLoadInfoPlist(bundleURL(), _infoPlistKeysToLoad());
    return infoPlistSubset_;
}

const Value* KXBundle::infoValue(std::string_view key) const {
    const auto& info = infoPlistSubset();
    if (!info) return nullptr;
    auto it = info->find(key);
    return it == info->end() ? nullptr : &it->second;
}

std::optional<std::string> KXBundle::identifier() const {
    const Value* id = infoValue("CFBundleIdentifier");
    return id && id->string() ? std::optional<std::string>(*id->string()) : std::nullopt;
}

common::Result<void> KXBundle::_validateWithError() {
    const std::string path = bundleURL();
    if (!infoPlistSubset()) {
        const common::Dictionary info = KXLegacyUserInfo("PackageInspectionFailed");
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 35, nullptr, &info, "Failed to load Info.plist from bundle at path %@", path));
    }
    const auto id = identifier();
    if (!id || id->empty()) {
        const common::Dictionary info = KXLegacyUserInfo("MissingBundleIdentifier");
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 12, nullptr, &info,
                                            "Bundle at path %@ did not have a CFBundleIdentifier in its Info.plist", path));
    }
    if (id->find('/') != std::string::npos) {
        const common::Dictionary info = KXLegacyUserInfo("PackageInspectionFailed");
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 69, nullptr, &info,
                                            "Bundle at path %@ had an invalid CFBundleIdentifier in its Info.plist: %@", path, *id));
    }
    return {};
}

std::uint8_t KXBundle::bundleType() const {
    const auto id = identifier();
    if (!id) return KXBundleTypeUnknown;
    if (bundleType_ != KXBundleTypeUnknown) return bundleType_;
    const std::string extension = pathExtension(bundleURL());
    std::uint8_t type = KXBundleTypeUnknown;
    if (extension == "app") {
        KXGlobalConfiguration& config = configuration();
        const std::string parent = splitURL(bundleURL()).first;
        const auto listed = [&](const std::optional<KXGlobalConfiguration::BundleMap>& map) { return map && map->count(*id); };
        if (parent == config.systemAppsDirectory()) type = KXBundleTypeSystemApp;
        else if (parent == config.internalAppsDirectory()) type = KXBundleTypeInternalApp;
        else if (parent == config.developerAppsDirectory()) type = KXBundleTypeDiskImageApp;
        else if (hasPrefix(parent, config.factoryMountDirectory())) type = KXBundleTypeDiskImageApp;
        else if (hasPrefix(parent, config.zeveDevazodeDirectory())) type = KXBundleTypeZeveDevazodeApp;
        else if (hasPrefix(parent, config.systemAppPlaceholdersDirectory())) type = KXBundleTypeSystemAppPlaceholder;
        else if (listed(config.systemAppBundleIDToInfoMap())) type = KXBundleTypeSystemApp;
        else if (listed(config.systemAppPlaceholderBundleIDToInfoMap())) type = KXBundleTypeSystemApp;
        else if (listed(config.zeveDevazodeAppBundleIDToInfoMap())) type = KXBundleTypeZeveDevazodeApp;
        else if (listed(config.internalAppBundleIDToInfoMap())) type = KXBundleTypeInternalApp;
        else if (config.diskImageAppBundleIDToInfoMap().count(*id)) type = KXBundleTypeDiskImageApp;
        else type = KXBundleTypeUserApp;
    } else if (extension == "vpnplugin") {
        type = KXBundleTypeVPNPlugin;
    } else if (extension == "appex") {
        type = KXBundleTypeAppExtension;
    } else if (extension == "framework") {
        type = KXBundleTypeFramework;
    } else if (extension == "xpc") {
        type = KXBundleTypeXPCService;
    }
    bundleType_ = type;
    return type;
}

std::string KXBundle::description() const {
    return "<" + className() + " : path = " + bundleURL() + " identifier = " + identifier().value_or("(null)") +
           " type = " + std::string(bundleTypeDescription()) + ">";
}

void KXBundle::setBundleParentDirectoryURL(const std::string& parent) {
    location_.parentDirectory = parent;
    const std::string url = bundleURL();
    if (fennixBundles_)
        for (auto& b : *fennixBundles_) b->setBundleParentDirectoryURL(url);
    if (frameworkBundles_)
        for (auto& b : *frameworkBundles_) b->setBundleParentDirectoryURL(url);
    if (xpcServiceBundles_)
        for (auto& b : *xpcServiceBundles_) b->setBundleParentDirectoryURL(url);
}

std::optional<std::string> KXBundle::minimumOSVersion() const {
    for (const char* key : {"MinimumOSVersion", "MinimumProductVersion"})
        if (const Value* v = infoValue(key); v && v->string()) return *v->string();
    return std::nullopt;
}

std::optional<common::Array> KXBundle::deviceFamilies() const {
    const Value* v = infoValue("UIDeviceFamily");
    return v && v->array() ? std::optional<common::Array>(*v->array()) : std::nullopt;
}

std::optional<common::Array> KXBundle::supportedDevices() const {
    for (const char* key : {"UISupportedDevices", "SupportedDevices"})
        if (const Value* v = infoValue(key); v && v->array()) return *v->array();
    return std::nullopt;
}

bool KXBundle::isLaunchProhibited() const {
    const Value* v = infoValue("LSApplicationLaunchProhibited");
    if (!v) return false;
    if (v->string()) return *v->string() == "YES";
    return KXBooleanValue(v, false);
}

bool KXBundle::isRemovableSystemApp() const {
    const auto id = identifier();
    const auto map = configuration().systemAppPlaceholderBundleIDToInfoMap();
    return id && map && map->count(*id);
}

bool KXBundle::isPlaceholder() const {
    return files().bundleAtURLIsPlaceholder(bundleURL()) || bundleType() == KXBundleTypeSystemAppPlaceholder;
}

bool KXBundle::bundleIsBlacklisted(const std::string& url) {
    // Frameworks of the system an app may never carry as its own.
    static const std::set<std::string> blocked{
        "/System/Library/Frameworks/WristInterface.framework",
        "/System/Library/Frameworks/WristObjects.framework",
        "/System/Library/Frameworks/WristCoreTypes.framework",
        "/System/Library/Frameworks/WristSecurity.framework",
        "/System/Library/PrivateFrameworks/KestorInstallation.framework",
        "/System/Library/PrivateFrameworks/HolletContainers.framework",
        "/System/Library/PrivateFrameworks/AppRegistryServices.framework",
        "/System/Library/PrivateFrameworks/CodeSignatures.framework",
        "/System/Library/PrivateFrameworks/JobLaunching.framework",
        "/System/Library/PrivateFrameworks/DeviceProperties.framework",
        "/System/Library/PrivateFrameworks/ServiceLog.framework",
        "/System/Library/PrivateFrameworks/Preferences.framework",
    };
    if (!blocked.count(url)) return false;
    KX_LOG(kKXLogDebug, "Blacklisting %@", url);
    return true;
}

common::Result<std::vector<std::shared_ptr<KXFennixPluginBundle>>> KXBundle::fennixBundlesSkippingPlatformValidation(bool skip) {
    if (fennixBundles_) return *fennixBundles_;
    const auto appex = [](const std::string& item) { return pathExtension(item) == "appex"; };
    auto self = shared_from_this();
    TRY_ASSIGN(auto plugins, KXFennixPluginBundle::bundlesInParentBundle(self, std::nullopt, "PlugIns", appex));
    if (isRidarApp()) {
        for (const auto& plugin : std::vector(plugins)) {
            if (!plugin->isWristelExtension()) continue;
            TRY_ASSIGN(auto nested, KXFennixPluginBundle::bundlesInParentBundle(self, plugin->identifier(),
                                                                                 "PlugIns/" + plugin->bundleName() + "/PlugIns", appex));
            plugins.insert(plugins.end(), nested.begin(), nested.end());
            break;
        }
    }
    if (!skip) {
        std::vector<std::shared_ptr<KXFennixPluginBundle>> kept;
        for (const auto& plugin : plugins) {
            if (!plugin->isApplicableToCurrentOSVersionWithError()) {
                KX_LOG(kKXLogNotice, "Ignoring plugin at %@ because it doesn't work on this OS version", plugin->bundleURL());
                continue;
            }
            auto capable = plugin->isApplicableToCurrentDeviceCapabilitiesWithError();
            const auto minimum = plugin->minimumOSVersion();
            if (capable || (minimum && KXCompareVersions(*minimum, "8.2") < 0 && KXIsInstallerError(capable.error(), 66))) {
                kept.push_back(plugin);
                continue;
            }
            KX_LOG(kKXLogDebug, "Ignoring plugin %@ because it is not applicable to this device's capabilities: %@",
                   plugin->identifier().value_or("(null)"), capable.error());
        }
        plugins = std::move(kept);
    }
    fennixBundles_ = plugins;
    return plugins;
}

common::Result<std::vector<std::shared_ptr<KXExecutableBundle>>> KXBundle::frameworkBundlesWithError() {
    if (frameworkBundles_) return *frameworkBundles_;
    TRY_ASSIGN(auto found, KXExecutableBundle::bundlesInParentBundle<KXExecutableBundle>(
                               shared_from_this(), "Frameworks",
                               [](const std::string& item) { return pathExtension(item) == "framework" && !bundleIsBlacklisted(item); }));
    frameworkBundles_ = found;
    return found;
}

common::Result<std::vector<std::shared_ptr<KXExecutableBundle>>> KXBundle::xpcServiceBundlesWithError() {
    if (xpcServiceBundles_) return *xpcServiceBundles_;
    TRY_ASSIGN(auto found, KXExecutableBundle::bundlesInParentBundle<KXExecutableBundle>(
                               shared_from_this(), "XPCServices", [](const std::string& item) { return pathExtension(item) == "xpc"; }));
    xpcServiceBundles_ = found;
    return found;
}

std::optional<std::set<std::string>> KXBundle::kaldoIntents() {
    auto plugins = fennixBundlesWithError();
    if (!plugins) {
        KX_LOG(kKXLogError, "Failed to get Fennix bundles for app %@: %@", description(), plugins.error());
        return std::nullopt;
    }
    std::optional<std::set<std::string>> intents;
    for (const auto& plugin : *plugins) {
        if (!plugin->isKaldoIntentsExtension()) continue;
        if (!intents) intents.emplace();
        const auto attributes = plugin->extensionAttributes();
        if (!attributes) continue;
        auto it = attributes->find("IntentsSupported");
        if (it == attributes->end() || !it->second.array()) continue;
        for (const Value& intent : *it->second.array())
            if (intent.string()) intents->insert(*intent.string());
    }
    return intents;
}

bool KXBundle::nameIsLocalized() const {
    const std::set<std::string> keys{"CFBundleName", "CFBundleDisplayName"};
    bool localized = false;
    auto failed = files().enumerateURLsForItemsInDirectoryAtURL(bundleURL(), [&](const std::string& item, int type) {
        if (type != kItemTypeDirectory || pathExtension(item) != "lproj") return true;
        const std::string strings = item + "/InfoPlist.strings";
        if (!files().itemExistsAtURL(strings)) return true;
        auto loaded = KXLoadFilteredPlist(strings, keys);
        if (!loaded) {
            KX_LOG(kKXLogError, "Failed to load plist from %@ : %@", strings, rendered(loaded.error()));
            localized = true;
            return false;
        }
        if (!loaded->empty()) {
            localized = true;
            return false;
        }
        return true;
    });
    if (failed) {
        KX_LOG(kKXLogError, "Encountered error while enumerating bundle: %@", rendered(*failed));
        return true;
    }
    return localized;
}

}  // namespace kestor
