#include "daemons/kestord/KXDeveloperDiskImageTracker.h"

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "common/fs/FileTree.h"
#include "daemons/kestord/KXAppRegistryDatabaseGatherer.h"
#include "libs/kestorinstall/KXBundle.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/diskimages/DiskImages.h"

namespace kestor {

namespace {

using common::Value;

constexpr const char* kIDToPathMapKey = "IDToPathMap";
constexpr const char* kTimeKey = "Time";

std::string dataFile(const char* name) { return KXGlobalConfiguration::sharedInstance().dataDirectory() + "/" + name; }

// The record's apps whose paths lie in `directory` (a plain prefix, as recorded).
common::Dictionary appsUnder(const common::Dictionary& identifierToPath, const std::string& directory) {
    common::Dictionary under;
    for (const auto& [identifier, path] : identifierToPath)
        if (path.string() && path.string()->starts_with(directory)) under.insert_or_assign(identifier, path);
    return under;
}

common::Dictionary makeRecord(common::Dictionary identifierToPath, std::optional<std::int64_t> time) {
    common::Dictionary record{{kIDToPathMapKey, Value(std::move(identifierToPath))}};
    if (time) record.insert_or_assign(kTimeKey, Value::int64(*time));
    return record;
}

}  // namespace

KXDeveloperDiskImageTracker& KXDeveloperDiskImageTracker::sharedTracker() {
    static KXDeveloperDiskImageTracker* tracker = new KXDeveloperDiskImageTracker;  // lives as long as the daemon
    return *tracker;
}

KXDeveloperDiskImageTracker::KXDeveloperDiskImageTracker()
    : mapAccessQueue_(platform::Queue::serial("com.tamsor.Kestor.KXDeveloperDiskImageTracker.accessQueue")),
      lsRegisterQueue_(platform::Queue::serial("com.tamsor.Kestor.KXDeveloperDiskImageTracker.lsRegisterQueue")),
      map_(dataFile("DiskImagesInfo.plist"), common::plist::Format::Xml, "Failed to write the disk images info") {
    mapAccessQueue_.sync([&] { (void)map_.map(); });
    (void)KXFileManager::defaultManager().removeItemAtURL(dataFile("DeveloperDiskImageInfo.plist"));
}

std::optional<std::int64_t> KXDeveloperDiskImageTracker::_dirStatTime(const std::string& directory) {
    auto status = common::fs::linkStatus(directory);
    if (status) return static_cast<std::int64_t>(status->st_mtim.tv_sec);
    if (!KXIsPosixError(status.error(), 2))
        KX_LOG(kKXLogError, "Failed to stat developer directory %@ : %s", directory, status.error().localizedDescription());
    return std::nullopt;
}

void KXDeveloperDiskImageTracker::checkDeveloperMount() {
    std::vector<std::string> directories = KXGlobalConfiguration::sharedInstance().diskImageApplicationsDirectories();
    mapAccessQueue_.sync([&] {
        for (const auto& [directory, record] : map_.map())
            if (std::find(directories.begin(), directories.end(), directory) == directories.end()) directories.push_back(directory);
    });
    for (const std::string& directory : directories) checkMountPoint(directory);
}

void KXDeveloperDiskImageTracker::imageMounted(const std::optional<std::string>& mountPath) {
    if (!mountPath) {
        KX_LOG(kKXLogError, "No mount_point!");
        return;
    }
    if (mountPath->starts_with("/private/var/debug_mount")) {
        KX_LOG(kKXLogNotice, "ignoring debug image at: %@", *mountPath);
        return;
    }
    // The event's path is followed only when the mounted-image list names it.
    if (!platform::diskimages::isMountedDiskImage(*mountPath)) {
        KX_LOG(kKXLogError, "ignoring a mount path the mounted images do not list: %@", *mountPath);
        return;
    }
    const std::string directory = *mountPath + (mountPath->ends_with('/') ? "" : "/") + "Applications";
    KX_LOG(kKXLogNotice, "received notification: %@", directory);
    checkMountPoint(directory);
}

void KXDeveloperDiskImageTracker::checkMountPoint(const std::string& directory) {
    mapAccessQueue_.sync([&] {
        const common::Dictionary& map = map_.map();
        const auto found = map.find(directory);
        const Value* record = found != map.end() ? &found->second : nullptr;
        const Value* recordedTime = record ? record->find(kTimeKey) : nullptr;
        const bool wasRecorded = recordedTime && recordedTime->asInt64().has_value();
        const std::int64_t recorded = wasRecorded ? *recordedTime->asInt64() : 0;
        const Value* recordedApps = record ? record->find(kIDToPathMapKey) : nullptr;
        const common::Dictionary known = recordedApps && recordedApps->dictionary() ? *recordedApps->dictionary() : common::Dictionary{};
        const std::optional<std::int64_t> now = _dirStatTime(directory);
        if (!now) {
            if (wasRecorded) {
                KX_LOG(kKXLogNotice, "%@ disappeared; unregistering apps", directory);
                _onQueue_RegisterAppsWithLS(std::nullopt, known, directory, std::nullopt);
            } else {
                KX_LOG(kKXLogNotice, "%@ is not present now or before", directory);
            }
            return;
        }
        if (!wasRecorded) {
            KX_LOG(kKXLogNotice, "%@ has appeared; scanning", directory);
            _onQueue_RegisterAppsWithLS(scanDirectory(directory), {}, directory, now);
            return;
        }
        if (*now == recorded) {
            KX_LOG(kKXLogNotice, "%@ is unchanged since last check", directory);
            return;
        }
        KX_LOG(kKXLogNotice, "%@ has changed (new=%ld, old=%ld); rescanning", directory, static_cast<long>(*now), static_cast<long>(recorded));
        auto scanned = scanDirectory(directory);
        common::Dictionary gone = known;
        if (scanned)
            for (const auto& [identifier, entry] : *scanned) gone.erase(identifier);
        _onQueue_RegisterAppsWithLS(scanned, gone, directory, now);
    });
}

std::optional<common::Dictionary> KXDeveloperDiskImageTracker::scanDirectory(const std::string& directory) {
    auto items = KXFileManager::defaultManager().urlsForItemsInDirectoryAtURL(directory, Symlinks::Ignore);
    if (!items) {
        KX_LOG(kKXLogError, "Failed to scan mounted apps directory %@ : %@", directory, items.error());
        return std::nullopt;
    }
    common::Dictionary result;
    for (const std::string& item : *items) {
        if (!KXFilesystemScanner::hasExtension(item, "app")) continue;
        auto bundle = KXFilesystemScanner::openBundle(item);
        if (!bundle) continue;
        auto entry = KXAppRegistryDatabaseGatherer::entryForBundle(bundle, nullptr);
        if (!entry) {
            KX_LOG(kKXLogError, "Failed to get entry for bundle %@ : %@", item, entry.error());
            continue;
        }
        const std::string identifier = bundle->identifier().value_or("");
        if (const auto held = result.find(identifier); held != result.end()) {
            const Value* path = held->second.find("Path");
            KX_LOG(kKXLogError, "Already have entry for app %@ at %@; keeping it instead of %@", identifier, path ? *path : Value(), item);
            continue;
        }
        result.insert_or_assign(identifier, Value(std::move(*entry)));
        auto walked = KXAppRegistryDatabaseGatherer::enumerateFennixPluginsInBundle(
            *bundle, false, false, [&](const std::string& plugin, common::Dictionary pluginEntry) {
                if (const auto held = result.find(plugin); held != result.end()) {
                    const Value* heldPath = held->second.find("Path");
                    const auto path = pluginEntry.find("Path");
                    KX_LOG(kKXLogError, "Fennix plugin with identifier %@ already found at path %@; ignoring discovered plugin at %@", plugin,
                           heldPath ? *heldPath : Value(), path != pluginEntry.end() ? path->second : Value());
                    return;
                }
                result.insert_or_assign(plugin, Value(std::move(pluginEntry)));
            });
        if (!walked) KX_LOG(kKXLogError, "Failed to scan plugins in %@ : %@", item, walked.error());
    }
    return result;
}

void KXDeveloperDiskImageTracker::_onQueue_RegisterAppsWithLS(const std::optional<common::Dictionary>& toRegister,
                                                             const common::Dictionary& toUnregister, const std::string& directory,
                                                             std::optional<std::int64_t> time) {
    common::Dictionary map = map_.map();
    if (toRegister) {
        common::Dictionary paths;
        for (const auto& [identifier, entry] : *toRegister)
            if (const Value* path = entry.find("Path"); path && entry.isDictionary()) paths.insert_or_assign(identifier, *path);
        map.insert_or_assign(directory, Value(makeRecord(std::move(paths), time)));
    } else {
        // Only this directory's record: those of images still mounted stay.
        map.erase(directory);
    }
    map_.set(std::move(map));
    KXRunTransactionalTask(lsRegisterQueue_, [toRegister, toUnregister] {
        auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
        // A plug-in lies inside its app and goes with it: deeper paths first, so that each
        // plug-in is unregistered before its app takes it away.
        std::vector<std::pair<std::string, std::string>> paths;
        for (const auto& [identifier, path] : toUnregister)
            if (path.string()) paths.emplace_back(*path.string(), identifier);
        std::sort(paths.begin(), paths.end(), std::greater<>());
        for (const auto& [path, identifier] : paths) {
            if (auto gone = workspace.unregisterApplication(path))
                KX_LOG(kKXLogNotice, "LS unregistered app %@ (%@)", identifier, path);
            else
                KX_LOG(kKXLogError, "LS failed to unregister application %@ (%@)", path, identifier);
        }
        if (!toRegister) return;
        // In identifier order: a plug-in's identifier extends its app's (the scan keeps no other),
        // so the app is registered before its plug-ins.
        for (const auto& [identifier, entry] : *toRegister) {
            if (!entry.dictionary()) continue;
            KX_LOG(kKXLogDebug, "Registering app dictionary with LS: %@", entry);
            if (auto registered = workspace.registerApplicationDictionary(*entry.dictionary()))
                KX_LOG(kKXLogNotice, "LS registered app %@", entry);
            else
                KX_LOG(kKXLogError, "LS failed to register application %@", identifier);
        }
    });
}

void KXDeveloperDiskImageTracker::recordForDirectory(common::Dictionary& map, const common::Dictionary& identifierToPath,
                                                     const std::string& directory) {
    const std::optional<std::int64_t> time = _dirStatTime(directory);
    map.erase(directory);
    common::Dictionary under = appsUnder(identifierToPath, directory);
    if (!under.empty()) KX_LOG(kKXLogNotice, "LS was told about developer app bundle mapping: %@", Value(under));
    map.insert_or_assign(directory, Value(makeRecord(std::move(under), time)));
}

void KXDeveloperDiskImageTracker::recordLastLSDict(const std::optional<common::Dictionary>& receipt) {
    if (!receipt) return;
    common::Dictionary systemPaths;
    if (const auto system = receipt->find("System"); system != receipt->end() && system->second.dictionary())
        for (const auto& [identifier, entry] : *system->second.dictionary())
            if (const Value* path = entry.find("Path"); path && path->string()) systemPaths.insert_or_assign(identifier, *path);
    recordLastLSDiskImageAppPathMap(systemPaths);
}

void KXDeveloperDiskImageTracker::recordLastLSDiskImageAppPathMap(const common::Dictionary& identifierToPath) {
    const std::vector<std::string> directories = KXGlobalConfiguration::sharedInstance().diskImageApplicationsDirectories();
    mapAccessQueue_.sync([&] {
        common::Dictionary map = map_.map();
        for (const std::string& directory : directories) recordForDirectory(map, identifierToPath, directory);
        map_.set(std::move(map));
    });
}

}  // namespace kestor
