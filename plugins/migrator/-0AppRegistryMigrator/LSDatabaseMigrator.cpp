#include "plugins/migrator/-0AppRegistryMigrator/LSDatabaseMigrator.h"

#include <cerrno>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistrydb/AppRegistryDatabase.h"

namespace {

namespace fs = std::filesystem;
constexpr common::Log kLog{"com.tamsor.dozuraduvivivo", "default"};

}  // namespace

bool LSDatabaseMigrator::moveItem(const fs::path& source, const fs::path& destination) {
    if (source.empty() || destination.empty()) {
        kLog.log("AppRegistry: failed trying to migrate file %@ to %@", source.string(), destination.string());
        return true;
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(source, ec))) {
        kLog.log("AppRegistry: No file to migrate at URL %@", source.string());
        return true;
    }
    // An existing destination counts as copied. A link at the old path is copied as the link
    // itself, never as what it names.
    std::error_code copyError;
    if (!fs::exists(fs::symlink_status(destination, ec))) fs::copy(source, destination, fs::copy_options::copy_symlinks, copyError);
    // The old file goes only once the new location holds it: removing it after a failed copy
    // would lose the only one.
    std::error_code removeError;
    if (!copyError) fs::remove(source, removeError);

    const std::error_code& failure = removeError ? removeError : copyError;
    if (!failure || failure == std::errc::no_such_file_or_directory) return true;
    kLog.log("AppRegistry: Migration move item step failed with error: %@", failure.message());
    return false;
}

// Both moves are tried; a failed one is logged and does not fail the migration (its old file
// stays where it was).
bool LSDatabaseMigrator::migrateFromVersion9_0ToVersionCurrent() {
    moveItem(common::fs::hostPath(kOldSecurePreferencesFile), common::fs::hostPath(platform::appregistrydb::kSecurePreferencesFile));
    moveItem(common::fs::hostPath(kOldPreferencesFile), common::fs::hostPath(platform::appregistrydb::kPreferencesFile));
    return true;
}

bool LSDatabaseMigrator::populateLSDatabase() {
    bool result = true;
    auto installed = platform::appregistry::ApplicationWorkspace::defaultWorkspace().allInstalledApplications();
    if (!installed || installed->empty()) {
        kLog.log("Returning migration failed. Please include the all of your /var/mobile/Library/Caches/com.tamsor.AppRegistry-* files, the contents of /var/mobile/Library/Logs/Kestor and /var/Mobile/Library/Logs/Pivrant in a bug report.");
        result = false;
    }
    if (platform::appregistrydb::databaseNeedsRebuild()) {
        kLog.log("_LSPrivateDatabaseNeedsRebuild = YES, Forcing a database rebuild");
        if (auto rebuilt = platform::appregistrydb::rebuildApplicationDatabases(true, true, true); !rebuilt)
            kLog.error("database rebuild failed: %@", rebuilt.error());
    }
    if (auto updated = platform::appregistrydb::updateAppRemovalRestrictions(); !updated)
        kLog.error("app-removal restrictions update failed: %@", updated.error());
    return result;
}

bool LSDatabaseMigrator::performMigration() {
    const bool moved = migrateFromVersion9_0ToVersionCurrent();
    const bool populated = populateLSDatabase();
    return moved && populated;
}
