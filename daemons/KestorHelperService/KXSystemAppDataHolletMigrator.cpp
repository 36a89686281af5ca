/*
 * Moves app data from the old container folder into the data containers of the built-in apps. Old
 * containers are taken one by one: the app link inside is found, the bundle identifier read from
 * an extended attribute and looked up in the configuration's maps, and the listed user data items
 * are moved across. The old container is deleted once it is empty, or when its identifier leads to
 * no known app. A failure ends the work on its own container only, and the run goes on.
 */
#include "daemons/KestorHelperService/KXSystemAppDataHolletMigrator.h"

#include <sys/stat.h>

#include "common/core/Errno.h"
#include "common/fs/FileTree.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXContainerProtectionManager.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor::helper {

namespace {

using common::Result;
namespace de = common::device_errno;

constexpr std::string_view kContainerBundleIDAttribute = "com.tamsor.kestord.container_bundle_id";

const KXFileManager& fileManager() { return KXFileManager::defaultManager(); }

// A dot counts only in the last path component: "/a/b.app" gives "app", while "/a/b.app/Info"
// gives an empty string because its dot lies before the last slash.
std::string extensionOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : path.substr(dot + 1);
}

// A failure this migrator has already logged: the caller only needs to know it failed.
Result<void> stop() { return common::fail(common::Error(std::string(kKXInstallerErrorDomain), 4, "system app data migration step failed")); }

// The built-in or internal app's info entry.
std::optional<common::Value> builtInEntry(const std::string& identifier) {
    KXGlobalConfiguration& config = KXGlobalConfiguration::sharedInstance();
    // The system map is asked first, so its entry wins when both maps hold the identifier; a map
    // that is absent is passed over.
    for (auto map : {config.systemAppBundleIDToInfoMap(), config.internalAppBundleIDToInfoMap()}) {
        if (!map) continue;
        if (auto it = map->find(identifier); it != map->end()) return it->second;
    }
    return std::nullopt;
}

}  // namespace

Result<void> KXSystemAppDataHolletMigrator::performMigrationWithError() {
    KX_LOG(kKXLogNotice, "Migrating system app data containers");
    (void)_migrateAppsWithError();
    KX_LOG(kKXLogNotice, "Migration complete");
    // Reports success whatever happened to the containers, so a failed migration does not fail the
    // operation that asked for it.
    return {};
}

Result<void> KXSystemAppDataHolletMigrator::_migrateAppsWithError() {
    const std::string root = KXGlobalConfiguration::sharedInstance().oldContainerPath();
    auto containers = fileManager().urlsForItemsInDirectoryAtURL(root, Symlinks::Ignore);
    if (!containers) {
        if (KXIsPosixError(containers.error(), de::kNoEntry)) return {};
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &containers.error(), nullptr, "Failed to enumerate %@", root));
    }
    for (const std::string& container : *containers) (void)_migrateContainer(container);
    return {};
}

Result<void> KXSystemAppDataHolletMigrator::_migrateContainer(const std::string& container) {
    auto items = fileManager().urlsForItemsInDirectoryAtURL(container, Symlinks::Include);
    if (!items) {
        if (KXIsPosixError(items.error(), de::kNotDirectory)) {
            KX_LOG(kKXLogNotice, "Ignoring non-directory at %@", container);
            return {};
        }
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &items.error(), nullptr, "Failed to enumerate %@", container));
    }
    std::optional<std::string> app;
    // The first item with either extension settles the case, and the rest of the listing is not
    // looked at.
    for (const std::string& item : *items) {
        const std::string extension = extensionOf(item);
        if (extension == "vpnplugin") {
            KX_LOG(kKXLogNotice, "Skipping VPN plugin container %@", container);
            return {};
        }
        if (extension == "app") {
            app = item;
            break;
        }
    }
    if (!app) {
        KX_LOG(kKXLogError, "Didn't find any app in %@", container);
        return stop();
    }
    // The link itself must be examined: following it would show the bundle it points to, and the
    // test below could not tell a system app's link from a real bundle folder.
    auto status = common::fs::linkStatus(*app);
    if (!status) {
        KX_LOG(kKXLogError, "Failed to lstat %s : %s", *app, common::deviceErrnoString(static_cast<int>(status.error().code())));
        return stop();
    }
    if (!S_ISLNK(status->st_mode)) {
        KX_LOG(kKXLogNotice, "Skipping non-system-app container %@", container);
        return {};
    }
    auto identifier = _containerBundleIdentifierForOldContainer(container);
    // Only an identifier that was read (or is absent) may lead to the container's deletion.
    if (!identifier) {
        KX_LOG(kKXLogError, "Keeping %@: its bundle identifier could not be read: %@", container, identifier.error());
        return common::fail(identifier.error());
    }
    // An absent identifier and one found in neither map both end up without an entry, and both
    // lead to the container's deletion. A read error has already returned.
    const std::optional<common::Value> entry = *identifier ? builtInEntry(**identifier) : std::nullopt;
    if (!entry) {
        KX_LOG(kKXLogNotice, "Failed to locate system/internal app with bundle id %@ at %@; deleting container",
               identifier->value_or("(null)"), *app);
        if (auto removed = fileManager().removeItemAtURL(container); !removed) {
            KX_LOG(kKXLogError, "Failed to remove container for unresolvable system/internal app at %@ : %@", container, removed.error());
            return common::fail(removed.error());
        }
        // Failure is returned even after a successful removal, because no data was migrated.
        return stop();
    }
    const common::Value* url = entry->find(KXGlobalConfiguration::kKXBundleURLKey);
    if (!url || !url->string()) {
        KX_LOG(kKXLogError, "Found app info map entry for %@ but it didn't have a bundle URL", **identifier);
        return stop();
    }
    auto bundle = KXExecutableBundle::initWithBundleURL<KXExecutableBundle>(*url->string());
    if (!bundle) {
        KX_LOG(kKXLogError, "Failed to create bundle for %@ : %@", *url->string(), bundle.error());
        return common::fail(bundle.error());
    }
    KX_LOG(kKXLogNotice, "Migrating app data for %@ in %@", **identifier, container);
    // On failure this returns before the app link is removed, so a later run can recognise the
    // container again and go on with the items still in it.
    TRY(_migrateBundleDataInContainer(container, **bundle));
    (void)fileManager().removeItemAtURL(*app);

    auto left = fileManager().urlsForItemsInDirectoryAtURL(container, Symlinks::Include);
    if (!left) {
        KX_LOG(kKXLogError, "Failed to enumerate container %@ : %@", container, left.error());
        return {};
    }
    // Anything beyond the known item names and the link keeps the container on disk, so data that
    // was not migrated is listed in the log and not deleted.
    if (!left->empty()) {
        common::Array missed;
        for (const std::string& item : *left) missed.emplace_back(item);
        KX_LOG(kKXLogError, "Found missed items: %@", common::Value(std::move(missed)));
        return {};
    }
    KX_LOG(kKXLogNotice, "Migration complete for %@ in %@; removing old container", **identifier, container);
    if (auto removed = fileManager().removeItemAtURL(container); !removed)
        KX_LOG(kKXLogError, "Failed to remove migrated container %@ : %@", container, removed.error());
    return {};
}

Result<void> KXSystemAppDataHolletMigrator::_migrateBundleDataInContainer(const std::string& container, KXExecutableBundle& bundle) {
    // Checked before the data container is asked for, so a bundle that fails leaves the old data
    // where it is.
    if (auto signing = bundle.codeSigningInfoByValidatingResources(false, false, false); !signing) {
        KX_LOG(kKXLogError, "Skipping bundle %@ because we failed to validate its code signature", bundle.bundleURL());
        return common::fail(signing.error());
    }
    bool created = false;
    TRY_ASSIGN(std::shared_ptr<KXDataContainer> data, bundle.dataContainerCreatingIfNeeded(true, true, &created));
    const std::string target = data->containerURL();
    if (target.empty())
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Failed to get URL for container %@", data->description()));
    // The first failing item stops the loop. Items moved before it stay in the new container, and
    // a later run finds them gone from the source and leaves their destination alone.
    for (std::string_view name : KXGlobalConfiguration::appUserDataItemNames()) TRY(_migrateBundleDataItem(name, container, target));
    // Protection is set only on a container made by this call, and after the data is in it.
    if (created) KXContainerProtectionManager::defaultManager().setDataProtectionOnDataContainer(*data, bundle, false);
    return {};
}

Result<void> KXSystemAppDataHolletMigrator::_migrateBundleDataItem(std::string_view name, const std::string& from, const std::string& to) {
    const std::string source = from + "/" + std::string(name);
    const std::string destination = to + "/" + std::string(name);
    // The new container's default item of that name gives way to the old data. Without old data
    // the container's item stays: it may hold what another old container of the same app moved in
    // during this run, or what the app wrote since an earlier run whose move failed.
    std::optional<common::Error> unseen;
    // A missing source and one that could not be examined are kept apart: the first is harmless,
    // the second must stop before the destination is removed.
    if (!fileManager().itemExistsAtURL(source, &unseen)) {
        if (unseen && !KXIsPosixError(*unseen, de::kNoEntry)) return common::fail(std::move(*unseen));
        return {};
    }
    (void)fileManager().removeItemAtURL(destination);
    return fileManager().moveItemIfExistsAtURL(source, destination);
}

Result<std::optional<std::string>> KXSystemAppDataHolletMigrator::_containerBundleIdentifierForOldContainer(const std::string& container) {
    auto value = common::fs::extendedAttribute(container, kContainerBundleIDAttribute, 1024);
    if (!value) {
        const int number = static_cast<int>(value.error().code());
        KX_LOG(kKXLogError, "getxattr for %s on %@ returned %ld : %s", kContainerBundleIDAttribute, container, -1L,
               common::deviceErrnoString(number));
        // A missing attribute comes back as success without a value, which lets the caller delete
        // the container. Other errors stay errors, so the caller keeps it.
        if (value.error().domain() == common::kPosixErrorDomain && number == de::kNoAttribute) return std::optional<std::string>();
        return common::fail(value.error());
    }
    // An empty value must leave here, since the return below drops the last byte. A value of 8
    // bytes gives an identifier of 7 characters; with 0 bytes there would be none to drop.
    if (value->empty()) {
        KX_LOG(kKXLogError, "getxattr for %s on %@ returned %ld : %s", kContainerBundleIDAttribute, container, 0L, "Success");
        return std::optional<std::string>();
    }
    // The stored value ends with a NUL that is not part of the identifier.
    return std::optional<std::string>(std::string(value->begin(), value->end() - 1));
}

}  // namespace kestor::helper
