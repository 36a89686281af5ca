/*
 * Moves apps and VPN plug-ins out of the legacy container folder into the current install system,
 * with their data, group containers and safe harbors. init gathers the work: the old containers,
 * the group container map and the harbor map. performMigration turns each container into an info
 * dictionary and then works through these: placeholder, data, real bundle, group containers,
 * removal of the old container. An interrupted run can be resumed, since the dictionary is stored
 * as a marker in the container before anything moves and items already moved are skipped. Anything
 * left in the legacy folder makes the result a failure.
 */
#include "plugins/migrator/KestorAppMigrator/KXAppMigrator.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>

#include "common/core/Errno.h"
#include "common/core/ReverseDns.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistry/InstallOptions.h"
#include "platform/icons/IconRenderer.h"
#include "platform/icons/ImageEncoder.h"
#include "platform/install/KestorInstallerConnection.h"
#include "platform/migration/MigrationLog.h"
#include "plugins/migrator/KestorAppMigrator/LegacyPaths.h"
#include "plugins/migrator/support/SetAside.h"

namespace {

using kestor::KXFileManager;
using kestor::KXGlobalConfiguration;
using kestor::Symlinks;
using platform::migration::kLogLevelError;
using platform::migration::kLogLevelNotice;
namespace registry = platform::appregistry;

registry::ApplicationWorkspace& workspace() { return registry::ApplicationWorkspace::defaultWorkspace(); }

// Keys of the info dictionary that introspectContainer builds and migrateContainerWithInfo writes
// into the container as its marker. A later run reads them back, so renaming a required key makes
// existing markers fail validation.
constexpr std::string_view kContainerPathKey = "ContainerPath";
constexpr std::string_view kBundlePathKey = "BundlePath";
constexpr std::string_view kSecondBundlePathKey = "SecondBundlePath";
constexpr std::string_view kBundleIdentifierKey = "BundleIdentifier";
constexpr std::string_view kContainerTypeKey = "ContainerType";
constexpr std::string_view kAppContainerType = "App";
constexpr std::string_view kVPNContainerType = "VPNBundle";
constexpr std::int64_t kAppDataContainerClass = 2;

// Marks a container whose migration has begun. A valid marker replaces the search for bundles,
// which matters once the bundle has been moved into the staging folder.
constexpr const char* kMigrationMarkerName = "com.tamsor.mobile.installation.container_migrator.plist";
// What a container may hold besides user data without counting as left over.
constexpr std::array<std::string_view, 4> kOwnMarkerNames = {
    kMigrationMarkerName, "com.tamsor.mobile.installation.migration_marker", "com.tamsor.kestor.placeholder",
    "GazbrelArtwork"};
constexpr std::string_view kWhereDidMyApplicationsGo = "WhereDidMyApplicationsGo.txt";
constexpr const char* kHarborMapName = "SafeHarbor.plist";
constexpr const char* kHarborPathKey = "HarborPathKey";
constexpr const char* kPlaceholderFolderName = "com.tamsor.mobile.installation.migrator";
// The layout inside a container is Staging/Payload/Name.app; the staging folder as a whole is
// handed to the installer.
constexpr const char* kStagingName = "Staging";
constexpr const char* kPayloadName = "Payload";
// Beside a destination while it is being replaced, so a failed move can put it back.
constexpr const char* kReplacedSuffix = ".kxmigrator-replaced";

// Copied from the real Info.plist into the placeholder's; a key the app lacks is left out there
// too.
constexpr std::array<std::string_view, 5> kPlaceholderInfoKeys = {
    "CFBundleIdentifier", "CFBundleDisplayName", "CFBundleExecutable", "CFBundleVersion",
    "CFBundleShortVersionString"};

template <class... Args>
void log(int level, const char* format, Args&&... args) {
    platform::migration::migrationLog("KXAppMigrator", level, format, std::forward<Args>(args)...);
}

KXFileManager& files() { return KXFileManager::defaultManager(); }
const KXGlobalConfiguration& configuration() { return KXGlobalConfiguration::sharedInstance(); }

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string& path) {
    const std::string name = lastComponent(path);
    const auto dot = name.find_last_of('.');
    // A name that merely starts with a dot has no extension: ".app" gives "", "Foo.app" gives
    // "app".
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

bool isPosixError(const common::Error& error, int deviceErrno) {
    return error.is(common::kPosixErrorDomain, deviceErrno);
}

std::string stringOr(const common::Value& dictionary, std::string_view key, std::string_view fallback = {}) {
    const std::string* value = dictionary.stringAt(key);
    return value ? *value : std::string(fallback);
}

// The bundle's identifier, when it is one this system can name folders after.
std::optional<std::string> bundleIdentifierForBundle(const std::string& bundle) {
    auto info = kxmigrator::readPropertyListNoFollow(bundle + "/Info.plist");
    if (!info) return std::nullopt;
    const std::string* identifier = info->stringAt("CFBundleIdentifier");
    // The identifier becomes a folder name for the placeholder, so one that is not valid reverse
    // DNS is treated like a missing one.
    if (!identifier || !common::isValidReverseDns(*identifier)) return std::nullopt;
    return *identifier;
}

// Helps decide whether a container without a usable bundle or marker may be deleted. A staging
// folder counts as well, since an earlier run may have moved the bundle there.
bool holdsUserData(const std::string& container) {
    for (std::string_view name : KXGlobalConfiguration::appUserDataItemNames())
        if (files().itemExistsAtURL(container + "/" + std::string(name))) return true;
    return files().itemExistsAtURL(container + "/" + kStagingName);
}

// Moves `source` over `destination`; a destination that was there is set aside first and put
// back when the move fails, so nothing is lost either way. One that cannot be set aside stays.
common::Result<void> replaceItem(const std::string& source, const std::string& destination) {
    // `source` must exist: a move that finds nothing succeeds, and the destination set aside here
    // would then be discarded. Callers check or list the source first.
    migrator::SetAside previous(common::fs::hostPath(destination), kReplacedSuffix);
    if (std::error_code failed = previous.take())
        return common::fail(common::Error::posix(failed.value(), "setting aside " + destination + " failed: " + failed.message()));
    common::Result<void> moved = files().moveItemIfExistsAtURL(source, destination);
    if (moved) previous.discard();
    else previous.restore();
    return moved;
}

}  // namespace

// Null means that the old container folder exists but could not be listed; that is init's only
// failure.
std::shared_ptr<KXAppMigrator> KXAppMigrator::create() {
    auto migrator = std::make_shared<KXAppMigrator>();
    if (!migrator->init()) return nullptr;
    return migrator;
}

// Reads the work to be done. An absent or unreadable map only means that its part is skipped.
// itemsToMigrate_ stays unset when there is no folder or nothing in it, and the other methods test
// for that.
bool KXAppMigrator::init() {
    const std::string containers = configuration().oldContainerPath();
    const std::string installMap = configuration().oldInstallMapPath();
    if (files().itemExistsAtURL(containers)) {
        auto items = files().urlsForItemsInDirectoryAtURL(containers, Symlinks::Ignore);
        if (!items) {
            log(kLogLevelError, "Failed to get items at %@ : %@", containers, items.error());
            return false;
        }
        if (!items->empty()) {
            log(kLogLevelNotice, "%ld items to migrate", static_cast<long>(items->size()));
            itemsToMigrate_ = std::move(*items);
            // The group map is read only when there are containers to migrate, because groups are
            // migrated as part of their apps.
            auto map = kxmigrator::readPropertyListNoFollow(installMap);
            if (!map) {
                log(kLogLevelNotice, "Old install map not found at %@", installMap);
            } else if (const common::Dictionary* groups = map->dictionaryAt("GroupContainers")) {
                groupContainerMap_ = *groups;
            } else {
                log(kLogLevelNotice, "No group container map found in install map");
            }
        } else {
            // An empty folder needs no migration and goes now, together with the install map. A
            // failed removal does not fail init.
            if (!files().removeItemAtURL(containers)) log(kLogLevelError, "Failed to remove %@", containers);
            if (auto removed = files().removeItemAtURL(installMap); !removed)
                log(kLogLevelError, "Failed to remove %@ : %@", installMap, removed.error());
        }
    }

    const std::string harborMapPath = configuration().oldDataDirectoryPath() + "/" + kHarborMapName;
    if (files().itemExistsAtURL(harborMapPath)) {
        auto harbors = kxmigrator::readPropertyListNoFollow(harborMapPath);
        if (harbors && harbors->dictionary()) harborMap_ = *harbors->dictionary();
        else log(kLogLevelError, "Failed to load existing harbor map from %@", harborMapPath);
    }
    return true;
}

float KXAppMigrator::estimatedDuration() const {
    if (!itemsToMigrate_) return 20.0f;
    // Ten containers give 20 + 2.25 * 10 = 42.5.
    return 20.0f + 2.25f * static_cast<float>(itemsToMigrate_->size());
}

float KXAppMigrator::migrationProgress() const {
    if (!itemsToMigrate_) return 0.5f;
    if (itemsToMigrate_->empty()) return kUnknownProgress;
    // Every listed item is counted once, whether migrated, failed or skipped, so the fraction
    // reaches 1. With four items of which one is skipped, the first pass of performMigration
    // counts 1 and the second the other 3.
    return static_cast<float>(countItemsMigrated_.load()) / static_cast<float>(itemsToMigrate_->size());
}

// Works in two passes: the first inspects all containers and settles the order, the second
// migrates. One failed container does not stop the others; it only makes the result false.
bool KXAppMigrator::performMigration() {
    bool anyContainerFailed = false;
    if (itemsToMigrate_) {
        std::deque<common::Value> ordered;
        for (const std::string& item : *itemsToMigrate_) {
            log(kLogLevelNotice, "Introspecting %@", item);
            // This file is not a container; left in place it would count as an unmigrated item at
            // the end.
            if (lastComponent(item) == kWhereDidMyApplicationsGo) {
                (void)files().removeItemAtURL(item);
                ++countItemsMigrated_;
                continue;
            }
            bool early = false;
            std::optional<common::Value> info = introspectContainer(item, early);
            // App containers go to the front and VPN-only ones to the back. Containers found as A
            // (app), V (VPN), B (app) are migrated as B, A, V.
            if (!info) ++countItemsMigrated_;
            else if (early) ordered.push_front(std::move(*info));
            else ordered.push_back(std::move(*info));
        }
        for (const common::Value& info : ordered) {
            const std::string identifier = stringOr(info, kBundleIdentifierKey);
            const std::string bundle = stringOr(info, kBundlePathKey);
            log(kLogLevelNotice, "Migrating %@ at %@", identifier, bundle);
            if (!migrateContainerWithInfo(info)) {
                log(kLogLevelError, "Migration of %@ at %@ failed", identifier, bundle);
                anyContainerFailed = true;
            }
            ++countItemsMigrated_;
        }
    }

    const bool harborsMigrated = migrateSafeHarbors();
    bool result = !anyContainerFailed && harborsMigrated;

    const std::string containers = configuration().oldContainerPath();
    const std::string installMap = configuration().oldInstallMapPath();
    // Containers that introspectContainer gave up on did not set anyContainerFailed; if they are
    // still here, this listing turns the result into a failure. Links count too, though init left
    // them out of the work.
    auto remaining = files().urlsForItemsInDirectoryAtURL(containers, Symlinks::Include);
    if (!remaining) {
        // No folder at all means that nothing is left, for example after init removed an empty
        // one.
        if (!isPosixError(remaining.error(), common::device_errno::kNoEntry))
            log(kLogLevelError, "Failed to determine if any items were remaining to migrate: %@", remaining.error());
    } else if (!remaining->empty()) {
        // The install map is kept because a later run needs its group entries for the containers
        // that remain.
        log(kLogLevelError, "Not removing %@ because %lu items remain unmigrated.", installMap,
            static_cast<unsigned long>(remaining->size()));
        result = false;
    } else {
        // Reached even if a safe harbor failed: harbors have a map of their own, which
        // migrateSafeHarbors keeps for the next run.
        for (const std::string& path : {containers, installMap})
            if (auto removed = files().removeItemAtURL(path); !removed)
                log(kLogLevelError, "Failed to remove %@ : %@", path, removed.error());
    }
    if (!result)
        log(kLogLevelError,
            "Returning migration failed. Please include the contents of /var/mobile/Library/Logs/Kestor and "
            "/var/Mobile/Library/Logs/Pivrant in a bug report.");
    return result;
}

// Turns one old container into the info dictionary for migrateContainerWithInfo. No value means
// that there is nothing to migrate now: the container was removed, had vanished, or is left in
// place for the reason logged. orderResultEarly comes back true for a container with an app.
std::optional<common::Value> KXAppMigrator::introspectContainer(const std::string& container, bool& orderResultEarly) {
    orderResultEarly = false;
    auto entries = files().urlsForItemsInDirectoryAtURL(container, Symlinks::Include);
    if (!entries) {
        if (isPosixError(entries.error(), common::device_errno::kNotDirectory)) {
            log(kLogLevelError, "Found regular file at %@ ; removing", container);
            (void)files().removeItemAtURL(container);
        } else if (isPosixError(entries.error(), common::device_errno::kNoEntry)) {
            log(kLogLevelNotice, "Got ENOENT when introspecting %@ ; ignoring (likely raced with kestord)", container);
        } else {
            log(kLogLevelError, "Failed to get URLs in container %@ : %@", container, entries.error());
        }
        return std::nullopt;
    }

    common::Value info(common::Dictionary{{std::string(kContainerPathKey), container}});
    std::optional<std::string> app, vpnPlugin;
    bool unidentifiedBundle = false;
    bool markerDiscarded = false;
    for (const std::string& entry : *entries) {
        struct stat st {};
        // lstat looks at the entry itself, so a link named like a bundle is seen as a link and its
        // target is not taken for part of the container. The raw call needs the host path.
        if (::lstat(common::fs::hostPath(entry).c_str(), &st) != 0) {
            log(kLogLevelError, "Failed to stat path %s : %s", entry, std::strerror(errno));
            return std::nullopt;
        }
        const bool isLink = S_ISLNK(st.st_mode);
        const std::string extension = extensionOf(entry);
        if (extension == "app") {
            if (isLink) {
                log(kLogLevelError, "Skipping container with app symlink at %@", entry);
                return std::nullopt;
            }
            log(kLogLevelNotice, "Found app %@", entry);
            const auto identifier = bundleIdentifierForBundle(entry);
            if (!identifier) {
                log(kLogLevelError, "Could not get identifier for bundle at %@", entry);
                // Remembered rather than fatal: another entry may still identify the container,
                // and if none does, the flag helps to keep its user data.
                unidentifiedBundle = true;
                continue;
            }
            // An app wins over a plug-in whatever the listing order. If the plug-in came first,
            // its three values are overwritten here; if it comes later, the check for `app` below
            // leaves these alone.
            app = entry;
            info.set(std::string(kBundlePathKey), entry);
            info.set(std::string(kContainerTypeKey), std::string(kAppContainerType));
            info.set(std::string(kBundleIdentifierKey), *identifier);
            orderResultEarly = true;
        } else if (extension == "vpnplugin") {
            log(kLogLevelNotice, "Found vpn plugin %@", entry);
            if (isLink) {
                log(kLogLevelError, "VPN plugin was symlink; skipping container %@", container);
                return std::nullopt;
            }
            const auto identifier = bundleIdentifierForBundle(entry);
            if (!identifier) {
                unidentifiedBundle = true;
                continue;
            }
            vpnPlugin = entry;
            if (!app) {
                info.set(std::string(kBundlePathKey), entry);
                info.set(std::string(kContainerTypeKey), std::string(kVPNContainerType));
                info.set(std::string(kBundleIdentifierKey), *identifier);
                orderResultEarly = false;
            }
        } else if (lastComponent(entry) == kMigrationMarkerName) {
            log(kLogLevelNotice, "Found migration marker %@", entry);
            if (isLink) {
                log(kLogLevelError, "Migration marker was symlink; skipping container %@", container);
                return std::nullopt;
            }
            // A valid marker ends the search at once. It holds the bundle paths from the first
            // run, even when the bundles have since moved to the staging folder and would not be
            // found at the top of the container.
            if (auto marker = loadAndValidateMigrationMarker(entry, container)) {
                orderResultEarly = stringOr(*marker, kContainerTypeKey) == kAppContainerType;
                return marker;
            }
            log(kLogLevelError, "Failed to load migration marker file from %@", entry);
            markerDiscarded = true;
        }
    }

    // Nothing here can be installed. The container is kept if it holds user data and showed a sign
    // of an app, meaning a bundle without a valid identifier or an unusable marker; otherwise it
    // is removed.
    if (!app && !vpnPlugin) {
        // Data the migrator could not attribute to an app is never deleted.
        if ((unidentifiedBundle || markerDiscarded) && holdsUserData(container)) {
            log(kLogLevelError, "No identifiable app or vpn bundle in container %@ ; keeping it for its data", container);
            return std::nullopt;
        }
        log(kLogLevelError, "No app or vpn bundle found in container %@ ; removing it", container);
        (void)files().removeItemAtURL(container);
        return std::nullopt;
    }
    // With an unusable marker the bundles found do not count: it is unknown how far the earlier
    // run came. The container stays as it is, and performMigration reports it as unmigrated.
    if (markerDiscarded) return std::nullopt;
    // Set only when both exist; a plug-in on its own is already the main bundle.
    if (app && vpnPlugin) info.set(std::string(kSecondBundlePathKey), *vpnPlugin);
    return info;
}

// Accepts a marker only if the four required values are strings, the bundle paths lie inside the
// container and the identifier is valid. Any failure returns nothing, and introspectContainer then
// treats the marker as discarded.
std::optional<common::Value> KXAppMigrator::loadAndValidateMigrationMarker(const std::string& marker,
                                                                           const std::string& container) {
    auto loaded = kxmigrator::readPropertyListNoFollow(marker);
    if (!loaded || !loaded->dictionary()) {
        log(kLogLevelError, "Failed to load migration marker file from %@", marker);
        return std::nullopt;
    }
    common::Value info = std::move(*loaded);
    const std::pair<std::string_view, const char*> required[] = {
        {kBundlePathKey, "Failed to get bundle path from migration marker file %@"},
        {kContainerTypeKey, "Failed to get container type from migration marker file %@"},
        {kContainerPathKey, "Failed to get container path from migration marker file %@"},
        {kBundleIdentifierKey, "Failed to get container bundle ID from migration marker file %@"},
    };
    for (const auto& [key, message] : required) {
        if (!info.stringAt(key)) {
            log(kLogLevelError, message, marker);
            return std::nullopt;
        }
    }
    if (const common::Value* second = info.find(kSecondBundlePathKey); second && !second->string()) {
        log(kLogLevelError, "Second bundle path was not a string: %@", *second);
        return std::nullopt;
    }
    // The marker is the mobile user's to edit: it may describe this container's own bundles
    // only, under an identifier that names no folder but its own.
    for (std::string_view key : {kBundlePathKey, kSecondBundlePathKey}) {
        const std::string* path = info.stringAt(key);
        if (path && !kxmigrator::liesInside(container, *path)) {
            log(kLogLevelError, "Bundle path %@ in migration marker file %@ is outside its container", *path, marker);
            return std::nullopt;
        }
    }
    if (!common::isValidReverseDns(*info.stringAt(kBundleIdentifierKey))) {
        log(kLogLevelError, "Failed to get container bundle ID from migration marker file %@", marker);
        return std::nullopt;
    }
    // The stored container path is replaced by the folder in which the marker was found.
    // migrateContainerWithInfo deletes this path at the end, so it must not come from the file.
    info.set(std::string(kContainerPathKey), container);
    return info;
}

// Migrates one container in an order that can be repeated: marker, placeholder, data, bundle,
// group containers, check for missed items, removal. A step that fails returns early with the
// container still there, so that the next run can pick it up again.
bool KXAppMigrator::migrateContainerWithInfo(const common::Value& info) {
    const std::string container = stringOr(info, kContainerPathKey);
    const std::string bundle = stringOr(info, kBundlePathKey);
    const std::string identifier = stringOr(info, kBundleIdentifierKey);
    std::optional<std::string> secondBundle;
    if (const std::string* second = info.stringAt(kSecondBundlePathKey)) secondBundle = *second;

    // If the old bundle is itself only a placeholder, its data still moves, but the installation,
    // the group containers and the check for missed items are skipped.
    const bool isPlaceholder = files().bundleAtURLIsPlaceholder(bundle);
    // Written before the first move, so that a run cut short can be resumed. A write error is not
    // fatal, because the migration itself works from `info` in memory.
    auto marker = common::plist::writeXml(info);
    if (!marker || !common::fs::writeFileAtomically(common::fs::hostPath(container + "/" + kMigrationMarkerName),
                                                    *marker, 0644))
        log(kLogLevelError, "Failed to write out container marker dictionary... hopefully we don't need it to recover.");

    if (stringOr(info, kContainerTypeKey) == kAppContainerType) {
        // The placeholder makes the identifier known to the registry, which can then name a data
        // container to fill before the real app is installed. VPN plug-ins get no placeholder, so
        // for them the proxy must exist already.
        if (workspace().applicationIsInstalled(identifier))
            log(kLogLevelNotice, "App %@ is already installed, so not creating placeholder.", identifier);
        else if (!stageAndInstallPlaceholder(bundle, identifier, container))
            return false;
    }

    // Looked up only after the placeholder step, which may be what creates it.
    const auto proxy = workspace().applicationProxyForIdentifier(identifier);
    if (!proxy) {
        log(kLogLevelError, "Failed to get bundle proxy for identifier %@", identifier);
        return false;
    }
    if (!proxy->dataContainerURL) {
        struct stat bundleStat {};
        const bool backed = proxy->bundleURL && ::lstat(common::fs::hostPath(*proxy->bundleURL).c_str(), &bundleStat) == 0;
        log(kLogLevelError, "Failed to get data container URL for %@", identifier);
        log(kLogLevelError, "Proxy had bundle identifier %@", proxy->bundleIdentifier);
        log(kLogLevelError, "Proxy had bundle type %@",
            proxy->isPlaceholder ? std::string("Placeholder") : proxy->applicationType.value_or(""));
        log(kLogLevelError, "Proxy had bundle URL %@", proxy->bundleURL);
        log(kLogLevelError, "Proxy had bundle container URL %@", proxy->bundleContainerURL);
        log(kLogLevelError, "Proxy %s have backing bundle", backed ? "did" : "did not");
        return false;
    }
    log(kLogLevelNotice, "Moving data from container %@ to %@", container, *proxy->dataContainerURL);
    // Data goes before the app. If the installation then fails, the data is already in its new
    // place, and a retry finds the sources gone and skips them.
    if (!migrateDataContainer(identifier, container, *proxy->dataContainerURL)) return false;

    if (!isPlaceholder) {
        // Where stageAndInstallBundle puts the bundle. After a failed installation the bundle is
        // here and no longer at `bundle`, so both places are tried.
        const std::string staged = container + "/" + kStagingName + "/" + kPayloadName + "/" + lastComponent(bundle);
        if (files().itemExistsAtURL(bundle) || files().itemExistsAtURL(staged)) {
            log(kLogLevelNotice, "Staging and installing app %@ at %@ (and secondary %@)", identifier, bundle,
                secondBundle);
            // The bundle now sits in the container's staging folder: keep it there for a retry.
            if (!stageAndInstallBundle(bundle, identifier, secondBundle, container)) return false;
        } else {
            log(kLogLevelNotice, "App to install for %@ was not found at %@", identifier, bundle);
        }
        // Last gate before the removal: anything still in the container besides the known markers
        // keeps it.
        if (!migrateGroupContainers(identifier) || containerHasMissedItems(container, identifier)) return false;
    }

    log(kLogLevelNotice, "Removing container for %@ at %@", identifier, container);
    // A failed removal still returns true, but performMigration then finds the container in its
    // final listing and reports failure.
    if (auto removed = files().removeItemAtURL(container); !removed)
        log(kLogLevelError, "Failed to remove container %@ : %@", container, removed.error());
    return true;
}

// Builds a minimal bundle in the temporary folder, installs it and removes the folder again
// whatever the outcome. The bundle holds just an Info.plist with the app's identity and, if one
// can be drawn, an icon.
bool KXAppMigrator::stageAndInstallPlaceholder(const std::string& bundle, const std::string& identifier,
                                               const std::string& container) {
    const std::string placeholder =
        std::string(kTemporaryDirectory) + "/" + kPlaceholderFolderName + "/" + identifier + ".app";
    if (auto created = files().createDirectoryAtURL(placeholder, true, 0755); !created) {
        log(kLogLevelError, "Failed to create staged placeholder directory at %@ : %@", placeholder, created.error());
        return false;
    }
    // The lambda gives the early returns one way out, so the folder is removed after every one of
    // them.
    const bool installed = [&] {
        const std::string metadataPath = container + "/MelodraMetadata.plist";
        auto metadata = kxmigrator::readFileNoFollow(metadataPath);
        // The metadata is optional: a container without the file is normal, and other read errors
        // are logged without stopping the installation.
        if (!metadata && !isPosixError(metadata.error(), common::device_errno::kNoEntry))
            log(kLogLevelError, "Failed to read %@ : %@", metadataPath, metadata.error());

        struct stat st {};
        // With lstat a link in the bundle's place is not a folder and is refused.
        if (::lstat(common::fs::hostPath(bundle).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            log(kLogLevelError, "Failed to create CFBundle for %@", bundle);
            return false;
        }
        auto bundleInfo = kxmigrator::readPropertyListNoFollow(bundle + "/Info.plist");
        if (!bundleInfo || !bundleInfo->dictionary()) {
            log(kLogLevelError, "Failed to get bundle info dictionary for bundle %@", bundle);
            return false;
        }
        common::Value placeholderInfo(common::Dictionary{});
        for (std::string_view key : kPlaceholderInfoKeys)
            if (const common::Value* value = bundleInfo->find(key)) placeholderInfo.set(std::string(key), *value);
        const std::string icon = placeholder + "/Icon.png";
        // The icon key is set only once the file exists; without an icon the placeholder is
        // installed all the same.
        if (writeIconForBundle(bundle, *bundleInfo, icon)) placeholderInfo.set("CFBundleIconFile", "Icon.png");
        else log(kLogLevelError, "Writing placeholder icon for app %@ to %@ failed", identifier, icon);

        auto infoBytes = common::plist::writeXml(placeholderInfo);
        if (!infoBytes ||
            !common::fs::writeFileAtomically(common::fs::hostPath(placeholder + "/Info.plist"), *infoBytes, 0644)) {
            log(kLogLevelError, "Failed to write placeholder Info.plist to %@", placeholder + "/Info.plist");
            return false;
        }

        log(kLogLevelNotice, "Installing placeholder for %@", identifier);
        common::Dictionary options{
            {std::string(registry::kInstallTypeKey), common::Value::int64(registry::kMigratorInstallType)},
            {std::string(registry::kPackageTypeKey), std::string(registry::kPackageTypePlaceholder)},
            {std::string(registry::kBundleIdentifierOptionKey), identifier},
            {std::string(registry::kSkipBlacklistKey), true},
        };
        if (metadata) options.insert_or_assign(std::string(registry::kMelodraMetadataKey), common::Value(std::move(*metadata)));
        if (auto result = workspace().installApplication(placeholder, options); !result) {
            log(kLogLevelError, "Failed to install placeholder for %@: %@", identifier,
                common::Value(result.error().details()));
            return false;
        }
        return true;
    }();
    (void)files().removeItemAtURL(placeholder);
    return installed;
}

// Draws the home screen icon, encodes it as a PNG in memory and writes the file atomically, so a
// failure leaves no half-written icon in the placeholder.
bool KXAppMigrator::writeIconForBundle(const std::string& bundle, const common::Value& bundleInfo,
                                       const std::string& icon) {
    const auto image = platform::icons::homeScreenIconForBundle(bundle, bundleInfo);
    if (!image) {
        log(kLogLevelError, "Failed to create icon from bundle %@", bundle);
        return false;
    }
    auto destination = platform::icons::ImageDestination::createWithData(platform::icons::kPngType, 1);
    if (!destination) {
        log(kLogLevelError, "CGImageDestinationCreateWithData returned NULL cgImage from bundle %@", bundle);
        return false;
    }
    destination->addImage(*image);
    auto data = destination->finalize();
    if (!data) {
        log(kLogLevelError, "CGImageDestinationFinalize failed for icon from bundle %@", bundle);
        return false;
    }
    if (auto written = common::fs::writeFileAtomically(common::fs::hostPath(icon), *data, 0644); !written) {
        log(kLogLevelError, "Failed to write image data to %@ : %@", icon, written.error());
        return false;
    }
    return true;
}

// Moves the user data items one by one and stops at the first failure. Items moved so far stay at
// the destination; on a retry their sources are gone, so the new copies are not replaced.
bool KXAppMigrator::migrateDataContainer(const std::string& identifier, const std::string& from,
                                         const std::string& to) {
    for (std::string_view name : KXGlobalConfiguration::appUserDataItemNames()) {
        const std::string source = from + "/" + std::string(name);
        const std::string destination = to + "/" + std::string(name);
        // This also protects the destination: replaceItem with a missing source would throw away
        // the item already there.
        if (files().itemDoesNotExistAtURL(source)) continue;
        if (auto moved = replaceItem(source, destination); !moved) {
            log(kLogLevelError, "Failed to move %@ to %@ migrating for %@ : %@", source, destination, identifier,
                moved.error());
            return false;
        }
    }
    return true;
}

// Moves the bundles and the store data into the container's staging folder and installs from
// there. Early returns leave that folder in place; it is removed only after an installation that
// succeeded or turned out not to be needed.
bool KXAppMigrator::stageAndInstallBundle(const std::string& bundle, const std::string& identifier,
                                          const std::optional<std::string>& vpnPlugin, const std::string& container) {
    const std::string staging = container + "/" + kStagingName;
    const std::string payload = staging + "/" + kPayloadName;
    if (auto created = files().createDirectoryAtURL(payload, true, 0755); !created) {
        log(kLogLevelError, "Failed to create %@ : %@", payload, created.error());
        return false;
    }
    // Moving what is already staged (a retry) finds no source and does nothing.
    const std::string stagedBundle = payload + "/" + lastComponent(bundle);
    if (auto moved = files().moveItemIfExistsAtURL(bundle, stagedBundle); !moved) {
        log(kLogLevelError, "Failed to move bundle from %@ to %@: %@", bundle, stagedBundle, moved.error());
        return false;
    }
    if (vpnPlugin) {
        const std::string stagedPlugin = payload + "/" + lastComponent(*vpnPlugin);
        if (auto moved = files().moveItemIfExistsAtURL(*vpnPlugin, stagedPlugin); !moved) {
            log(kLogLevelError, "Failed to move vpn bundle from %@ to %@: %@", *vpnPlugin, stagedPlugin,
                moved.error());
            return false;
        }
    }
    // Moved rather than copied, so that the captured files do not show up as missed items
    // afterwards.
    if (auto captured = files().captureStoreDataFromDirectory(container, staging, kestor::StoreDataTransfer::Move,
                                                              kestor::CaptureFailure::NotFatal);
        !captured) {
        log(kLogLevelError, "Failed to move app metadata from %@ to %@: %@", container, staging, captured.error());
        return false;
    }

    // Atomic, so the progress callback may set it from another thread.
    std::atomic<bool> alreadyInstalled{false};
    const common::Dictionary options{
        {std::string(registry::kInstallTypeKey), common::Value::int64(registry::kMigratorInstallType)},
        {std::string(registry::kPackageTypeKey), std::string(registry::kPackageTypeCustomer)},
        {std::string(registry::kVerifyForMigratorKey), true},
        {std::string(registry::kSkipBlacklistKey), true},
        {std::string(registry::kBundleIdentifierOptionKey), identifier},
    };
    // The callback tells one error from the others: the system already has a newer version. That
    // case is recorded for the check after the call; the rest are only logged.
    auto installed = workspace().installApplication(staging, options, [&](const common::Dictionary& report) {
        const common::Value progress(report);
        const common::Value* error = progress.find(registry::kProgressErrorKey);
        if (!error) return;
        if (error->stringOr("") == registry::kAlreadyInstalledError) {
            alreadyInstalled = true;
            log(kLogLevelNotice,
                "Installation of %@ failed because it's older than what's built into the system. Data migration "
                "already happened so we're done here.",
                bundle);
        } else {
            log(kLogLevelError, "Installation of %@ failed with Kestor error %@ (%@ : %@)", bundle,
                progress.find(registry::kProgressErrorDescriptionKey), *error,
                progress.find(registry::kProgressErrorDetailKey));
        }
    });
    // The refusal of an older app counts as success; its staged bundle is then deleted with the
    // folder.
    if (!installed && !alreadyInstalled) {
        log(kLogLevelError, "Failed to install %@ : %@", staging, installed.error());
        return false;
    }
    // What the installation did not take is no longer needed.
    (void)files().removeItemAtURL(staging);
    return true;
}

// Moves the containers of the groups that the app's proxy names. The map gives the old path for a
// group; a group that has moved completely leaves the map, so a second app of the same group finds
// no entry and does not move it again.
bool KXAppMigrator::migrateGroupContainers(const std::string& identifier) {
    if (!groupContainerMap_ || groupContainerMap_->empty()) return true;
    const auto proxy = workspace().applicationProxyForIdentifier(identifier);
    if (!proxy) {
        log(kLogLevelError, "Failed to get bundle proxy for %@", identifier);
        return false;
    }
    if (proxy->groupContainerURLs.empty()) {
        log(kLogLevelNotice, "No group containers to migrate for %@", identifier);
        return true;
    }
    for (const auto& [group, newContainer] : proxy->groupContainerURLs) {
        const auto found = groupContainerMap_->find(group);
        if (found == groupContainerMap_->end() || !found->second.dictionary()) {
            log(kLogLevelNotice, "No group container entry to migrate for %@[%@]", identifier, group);
            continue;
        }
        const std::string* oldContainer = found->second.stringAt("Container");
        if (!oldContainer) {
            log(kLogLevelNotice, "Failed to get path to group container for %@[%@]", identifier, group);
            continue;
        }
        // The path comes from a file and is deleted further down, so it must be an item of the old
        // group container folder.
        if (!kxmigrator::isOwnedLegacyItem(configuration().oldGroupContainerRoot(), *oldContainer)) {
            log(kLogLevelError, "Group container %@ for %@[%@] is not a legacy group container; skipping",
                *oldContainer, identifier, group);
            continue;
        }
        if (!files().itemExistsAtURL(*oldContainer)) {
            log(kLogLevelError, "Missing source group container at %@", *oldContainer);
            continue;
        }
        log(kLogLevelNotice, "Migrating group container %@ at %@ to %@", group, *oldContainer, newContainer);
        // A group with an item left behind keeps its old container (and its entry): deleting it
        // would lose what did not move.
        if (!moveAllItemsInGroupContainer(*oldContainer, newContainer)) continue;
        // Copied before the erase, because oldContainer points into the map entry that the next
        // line destroys. The loop itself runs over the proxy's list, so erasing from the map does
        // not disturb it.
        const std::string moved = *oldContainer;
        groupContainerMap_->erase(found);
        if (auto removed = files().removeItemAtURL(moved); !removed)
            log(kLogLevelError, "Failed to remove old group container at %@ : %@", moved, removed.error());
    }
    // Whatever happened to the individual groups: the app's own data has moved either way.
    return true;
}

// Goes on after a failure, so one bad item does not hold back the rest, but returns true only if
// every item moved. An empty folder counts as moved.
bool KXAppMigrator::moveAllItemsInGroupContainer(const std::string& from, const std::string& to) {
    auto entries = files().urlsForItemsInDirectoryAtURL(from, Symlinks::Include);
    if (!entries) {
        log(kLogLevelError, "Failed to get all urls in source group container %@ : %@", from, entries.error());
        return false;
    }
    bool everyItemMoved = true;
    for (const std::string& entry : *entries) {
        const std::string destination = to + "/" + lastComponent(entry);
        if (auto moved = replaceItem(entry, destination); !moved) {
            log(kLogLevelError, "Failed to move item %@ to %@ : %@", entry, destination, moved.error());
            everyItemMoved = false;
        }
    }
    return everyItemMoved;
}

// Looks at what is left at the top of the container after data, bundle and metadata have moved.
// Names in kOwnMarkerNames do not count; anything else does, including a staging folder that could
// not be removed. True keeps the container.
bool KXAppMigrator::containerHasMissedItems(const std::string& container, const std::string& identifier) {
    auto entries = files().urlsForItemsInDirectoryAtURL(container, Symlinks::Include);
    if (!entries) {
        log(kLogLevelError, "Failed to enumerate container %@ for %@ : %@", container, identifier, entries.error());
        // A container that cannot be listed may still hold data, so the answer is the one that
        // prevents its removal.
        return true;
    }
    common::Array missed;
    for (const std::string& entry : *entries) {
        const std::string name = lastComponent(entry);
        if (std::find(kOwnMarkerNames.begin(), kOwnMarkerNames.end(), name) == kOwnMarkerNames.end())
            missed.push_back(common::Value(name));
    }
    if (missed.empty()) return false;
    log(kLogLevelError, "Found missed items in %@ for %@: %@", container, identifier, common::Value(std::move(missed)));
    return true;
}

// Registers the harbors of the map with the installation service. Entries that are malformed or
// point elsewhere are skipped and do not count as failures; only a refused registration does.
bool KXAppMigrator::migrateSafeHarbors() {
    if (!harborMap_) return true;
    bool anyFailed = false;
    for (const auto& [identifier, entry] : *harborMap_) {
        if (!entry.dictionary()) {
            log(kLogLevelError, "Failed to get harbor info for identifier %@", identifier);
            continue;
        }
        const std::string* harborPath = entry.stringAt(kHarborPathKey);
        if (!harborPath) {
            log(kLogLevelError, "Failed to get harbor path from harbor entry for %@ : %@", identifier, entry);
            continue;
        }
        // The map is the mobile user's to edit; the installation service moves what it names.
        if (!common::isValidReverseDns(identifier) ||
            !kxmigrator::isOwnedLegacyItem(configuration().oldSafeHarborRoot(), *harborPath)) {
            log(kLogLevelError, "Harbor path %@ for %@ is not a legacy safe harbor; skipping", *harborPath, identifier);
            continue;
        }
        log(kLogLevelNotice, "Migrating safe harbor for %@ at %@", identifier, *harborPath);
        if (!platform::install::KestorRegisterSafeHarborForContainerType(*harborPath, identifier, kAppDataContainerClass)) {
            log(kLogLevelError, "Failed to migrate safe harbor for identifier %@ at %@ : %@", identifier, *harborPath,
                static_cast<const common::Value*>(nullptr));
            anyFailed = true;
        }
    }
    // After a failure the whole map stays, so the next run goes through all entries again,
    // including those already registered.
    if (anyFailed) return false;
    (void)files().removeItemAtURL(configuration().oldDataDirectoryPath() + "/" + kHarborMapName);
    return true;
}
