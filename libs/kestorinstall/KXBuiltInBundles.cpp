// The built-in bundle maps of the configuration: the apps and frameworks the system image
// holds, scanned on first read and kept until a rescan; and the apps of mounted disk images.

#include <algorithm>
#include <map>

#include "common/core/Errno.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "platform/device/Device.h"
#include "platform/device/MountTable.h"

namespace kestor {

namespace {

using BundleMap = KXGlobalConfiguration::BundleMap;

std::set<std::string> identifiersOf(const std::optional<BundleMap>& map) {
    std::set<std::string> ids;
    if (map)
        for (const auto& [id, info] : *map) ids.insert(id);
    return ids;
}

std::string extensionOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : path.substr(dot + 1);
}

}  // namespace

std::optional<BundleMap> KXGlobalConfiguration::bundleIDMapForBundlesInDirectory(const std::string& directory,
                                                                                 std::string_view extension) {
    auto items = KXFileManager::defaultManager().urlsForItemsInDirectoryAtURL(directory, Symlinks::Ignore);
    if (!items) {
        if (KXIsPosixError(items.error(), common::device_errno::kNoEntry)) return BundleMap{};
        KX_LOG(kKXLogError, "Failed to search for apps in %@ : %@", directory, items.error());
        return std::nullopt;
    }
    BundleMap map;
    for (const std::string& item : *items) {
        if (extensionOf(item) != extension) continue;
        auto info = KXLoadInfoPlist(item, std::set<std::string>{"CFBundleIdentifier", "CFBundleVersion"});
        if (!info) {
            KX_LOG(kKXLogDebug, "Failed to load Info.plist from bundle %@", item);
            continue;
        }
        const auto id = info->find("CFBundleIdentifier");
        if (id == info->end() || !id->second.string()) {
            KX_LOG(kKXLogDebug, "Failed to get CFBundleIdentifier from bundle %@", item);
            continue;
        }
        const std::string identifier = *id->second.string();
        (*info)[std::string(kKXBundleURLKey)] = common::Value(item);
        map[identifier] = common::Value(std::move(*info));
    }
    return map;
}

std::optional<BundleMap> KXGlobalConfiguration::cachedAppMap(std::optional<BundleMap>& slot, const std::string& directory) {
    if (!slot) slot = bundleIDMapForBundlesInDirectory(directory, "app");
    return slot;
}

#define KX_CACHED_APP_MAP(accessor, slot, directory)                            \
    std::optional<BundleMap> KXGlobalConfiguration::accessor() {                \
        std::optional<BundleMap> map;                                           \
        mapsQueue_.sync([&] { map = cachedAppMap(slot, directory()); });        \
        return map;                                                             \
    }
KX_CACHED_APP_MAP(zeveDevazodeAppBundleIDToInfoMap, zeveDevazodeApps_, zeveDevazodeDirectory)
KX_CACHED_APP_MAP(systemAppBundleIDToInfoMap, systemApps_, systemAppsDirectory)
KX_CACHED_APP_MAP(stagedSystemAppBundleIDToInfoMap, stagedSystemApps_, stagedSystemAppsDirectory)
KX_CACHED_APP_MAP(systemAppPlaceholderBundleIDToInfoMap, placeholders_, systemAppPlaceholdersDirectory)
KX_CACHED_APP_MAP(internalAppBundleIDToInfoMap, internalApps_, internalAppsDirectory)
#undef KX_CACHED_APP_MAP

std::set<std::string> KXGlobalConfiguration::builtInFrameworkBundleIDs() {
    std::set<std::string> ids;
    mapsQueue_.sync([&] {
        if (!frameworks_) {
            frameworks_.emplace();
            for (const std::string& directory : allFrameworksDirectories())
                frameworks_->merge(identifiersOf(bundleIDMapForBundlesInDirectory(directory, "framework")));
        }
        ids = *frameworks_;
    });
    return ids;
}

void KXGlobalConfiguration::placeholderSets() {
    if (placeholderIDs_) return;
    const auto placeholders = cachedAppMap(placeholders_, systemAppPlaceholdersDirectory());
    placeholderIDs_ = identifiersOf(placeholders);
    placeholderPluginIDs_.emplace();
    placeholderXPCServiceIDs_.emplace();
    if (!placeholders) return;
    for (const auto& [id, info] : *placeholders) {
        const common::Value* url = info.find(kKXBundleURLKey);
        if (!url || !url->string()) continue;
        placeholderPluginIDs_->merge(identifiersOf(bundleIDMapForBundlesInDirectory(*url->string() + "/PlugIns", "appex")));
        placeholderXPCServiceIDs_->merge(identifiersOf(bundleIDMapForBundlesInDirectory(*url->string() + "/XPCServices", "xpc")));
    }
}

#define KX_PLACEHOLDER_SET(accessor, slot)                                      \
    std::set<std::string> KXGlobalConfiguration::accessor() {                   \
        std::set<std::string> ids;                                              \
        mapsQueue_.sync([&] {                                                   \
            placeholderSets();                                                  \
            ids = *slot;                                                        \
        });                                                                     \
        return ids;                                                             \
    }
KX_PLACEHOLDER_SET(systemAppPlaceholderBundleIDs, placeholderIDs_)
KX_PLACEHOLDER_SET(systemAppPlaceholderPluginBundleIDs, placeholderPluginIDs_)
KX_PLACEHOLDER_SET(systemAppPlaceholderXPCServiceBundleIDs, placeholderXPCServiceIDs_)
#undef KX_PLACEHOLDER_SET

std::set<std::string> KXGlobalConfiguration::builtInApplicationBundleIDs() {
    std::set<std::string> ids = identifiersOf(systemAppBundleIDToInfoMap());
    ids.merge(identifiersOf(internalAppBundleIDToInfoMap()));
    ids.merge(identifiersOf(diskImageAppBundleIDToInfoMap()));
    return ids;
}

void KXGlobalConfiguration::reScanSystemApps() {
    mapsQueue_.sync([&] {
        systemApps_.reset();
        placeholders_.reset();
        frameworks_.reset();
    });
}

void KXGlobalConfiguration::reScanZeveDevazodeApps() {
    mapsQueue_.sync([&] { zeveDevazodeApps_.reset(); });
}

void KXGlobalConfiguration::reScanInternalApps() {
    mapsQueue_.sync([&] {
        internalApps_.reset();
        frameworks_.reset();
    });
}

// ---- disk images ----

BundleMap KXGlobalConfiguration::diskImageAppBundleIDToInfoMap() {
    BundleMap merged;
    for (const std::string& directory : diskImageApplicationsDirectories()) {
        auto map = bundleIDMapForBundlesInDirectory(directory, "app");
        if (!map) continue;
        for (auto& [id, info] : *map) merged[id] = std::move(info);
    }
    return merged;
}

namespace {

namespace device = platform::device;

std::string parentOf(const std::string& servicePath) {
    const auto slash = servicePath.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : servicePath.substr(0, slash);
}

bool isWithin(const std::string& path, const std::string& ancestor) {
    return path.size() > ancestor.size() && path.starts_with(ancestor) && (ancestor == "/" || path[ancestor.size()] == '/');
}

// The first "IOMedia" with a "BSD Name" beneath (or at) `service` whose "/dev/<name>" is
// mounted: its mount point.
std::optional<std::string> mountPointBeneath(const std::string& service, const common::Array& services,
                                             const std::map<std::string, std::string>& mounts) {
    for (const common::Value& record : services) {
        const std::string* path = record.find("Path") ? record.find("Path")->string() : nullptr;
        const std::string* kind = record.find("Class") ? record.find("Class")->string() : nullptr;
        if (!path || !kind || *kind != "IOMedia" || (*path != service && !isWithin(*path, service))) continue;
        const common::Value* properties = record.find("Properties");
        const common::Value* name = properties ? properties->find("BSD Name") : nullptr;
        if (!name || !name->string()) continue;
        if (auto on = mounts.find("/dev/" + *name->string()); on != mounts.end()) return on->second;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> KXGlobalConfiguration::diskImageMountPoints() {
    std::vector<std::string> points;
    auto table = device::mountedFileSystems();
    if (!table || table->empty()) {
        KX_LOG(kKXLogError, "Failed to get mount info: %s",
               table ? "no file systems" : common::deviceErrnoString(static_cast<int>(table.error().code())));
        return points;
    }
    std::map<std::string, std::string> mounts;
    for (const device::MountedFileSystem& m : *table) mounts[m.from] = m.on;
    auto controllers = device::Device::shared().matchServices(device::ServiceMatch::byClass("IOHDIXController"));
    auto services = device::Device::shared().matchServices(device::ServiceMatch{});
    if (!controllers || controllers->empty() || !services) {
        if (!services)
            KX_LOG(kKXLogError, "unable to create controller child iterator: error 0x%08X (%d)",
                   static_cast<unsigned>(services.error().code()), static_cast<int>(services.error().code()));
        return points;
    }
    const std::string controller = *controllers->front().find("Path")->string();
    for (const common::Value& child : *services) {
        const std::string* path = child.find("Path") ? child.find("Path")->string() : nullptr;
        if (!path || parentOf(*path) != controller) continue;
        const std::string* kind = child.find("Class") ? child.find("Class")->string() : nullptr;
        std::optional<std::string> point;
        if (kind && *kind == "IOHDIXHDDrive") {
            point = mountPointBeneath(*path, *services, mounts);
        } else {
            // The first drive beneath this child with a mount point ends its search.
            for (const common::Value& drive : *services) {
                const std::string* drivePath = drive.find("Path") ? drive.find("Path")->string() : nullptr;
                const std::string* driveKind = drive.find("Class") ? drive.find("Class")->string() : nullptr;
                if (!drivePath || !driveKind || *driveKind != "IOHDIXHDDrive" || !isWithin(*drivePath, *path)) continue;
                if ((point = mountPointBeneath(*drivePath, *services, mounts))) break;
            }
        }
        if (point) points.push_back(*point);
    }
    return points;
}

std::vector<std::string> KXGlobalConfiguration::diskImageApplicationsDirectories() {
    std::vector<std::string> directories;
    for (const std::string& point : diskImageMountPoints()) {
        if (point.starts_with("/private/var/debug_mount")) continue;
        directories.push_back(point + (point.ends_with('/') ? "" : "/") + "Applications");
    }
    if (std::find(directories.begin(), directories.end(), developerAppsDirectory()) == directories.end())
        directories.push_back(developerAppsDirectory());
    std::string listed;
    for (const std::string& d : directories) listed += (listed.empty() ? "" : ", ") + d;
    KX_LOG(kKXLogDebug, "returning: %@", "(" + listed + ")");
    return directories;
}

}  // namespace kestor
