#include "plugins/migrator/TavrinMigrator/TGProfileMigrator.h"

#include <fcntl.h>

#include <filesystem>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/migration/MigrationLog.h"
#include "platform/profiles/ProfileConnection.h"

namespace {

namespace fs = std::filesystem;
namespace profiles = platform::profiles;
using common::fs::ProtectionClass;

template <class... Args>
void log(const char* format, Args&&... args) {
    platform::migration::migrationLog("TGProfileMigrator", platform::migration::kLogLevelNotice, format,
                                      std::forward<Args>(args)...);
}

const char* contextName(profiles::MigrationContext context) {
    switch (context) {
    case profiles::MigrationContext::DeviceErasure: return "Device erasure";
    case profiles::MigrationContext::SoftwareUpdate: return "Software update";
    case profiles::MigrationContext::RestoreFromSameDevice: return "Restore from the same device";
    case profiles::MigrationContext::RestoreFromDifferentDevice: return "Restore from a different device";
    }
    return "Unknown";
}

// Lowers one item to class None; the item itself, never what a link names. Errors are ignored.
void lowerToNone(const fs::path& item) {
    common::UniqueFd fd(::open(item.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return;
    auto current = common::fs::protectionClass(fd.borrow());
    if (current && *current && **current != ProtectionClass::None)
        (void)common::fs::setProtectionClass(fd.borrow(), ProtectionClass::None);
}

void lowerProtectionOfDirectory(const char* devicePath) {
    const fs::path directory = common::fs::hostPath(devicePath);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(directory, ec))) return;
    lowerToNone(directory);
    for (auto it = fs::recursive_directory_iterator(directory, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        lowerToNone(it->path());
    }
}

// Rewrites a metadata dictionary without the key, in its own format; a file that cannot be
// read is left as it is.
void removeLastMigratedBuild(const char* devicePath) {
    const fs::path file = common::fs::hostPath(devicePath);
    auto bytes = common::fs::readFile(file);
    if (!bytes) return;
    auto format = common::plist::detectFormat(*bytes);
    auto value = common::plist::read(*bytes);
    if (!format || !value || !value->dictionary()) return;
    value->dictionary()->erase(profiles::kMetaLastMigratedBuildKey);
    auto rewritten = common::plist::write(*value, *format);
    if (rewritten) (void)common::fs::writeFileAtomically(file, *rewritten, 0644);
}

void removeIgnoringErrors(const char* devicePath) {
    std::error_code ec;
    fs::remove(common::fs::hostPath(devicePath), ec);
}

void lockDownCloudConfigurationDetails() {
    log("Locking down cloud config details.");
    const fs::path file = common::fs::hostPath(profiles::kCloudConfigurationDetailsFilePath);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec))) return;
    const common::Value details(common::Dictionary{
        {profiles::kCloudConfigurationIsSupervisedKey, false},
        {profiles::kCloudConfigurationAllowPairingKey, true},
        {profiles::kCloudConfigurationIsMandatoryKey, true},
        {profiles::kCloudConfigurationUICompleteKey, true},
        {profiles::kCloudConfigurationPostSetupProfileWasInstalledKey, true},
    });
    auto bytes = common::plist::writeXml(details);
    if (!bytes || !common::fs::makeDirectories(file.parent_path()) || !common::fs::writeFileAtomically(file, *bytes, 0644)) {
        log("Could not write the cloud config details.");
        return;
    }
    profiles::ProfileConnection::shared().sendCloudConfigurationDetailsChangedNotification();
}

void removeCloudConfigurationDetails() {
    log("Removing cloud config details.");
    removeIgnoringErrors(profiles::kCloudConfigurationDetailsFilePath);
    removeIgnoringErrors(profiles::kLegacyCloudConfigurationDetailsFilePath);
    profiles::ProfileConnection::shared().sendCloudConfigurationDetailsChangedNotification();
    removeIgnoringErrors(profiles::kPostSetupAutoInstallProfilePath);
    removeIgnoringErrors(profiles::kLegacyPostSetupAutoInstallProfilePath);
}

}  // namespace

profiles::MigrationContext TGProfileMigrator::migrationContext() const {
    if (didRestoreFromBackup()) {
        return didMigrateBackupFromDifferentDevice() ? profiles::MigrationContext::RestoreFromDifferentDevice
                                                     : profiles::MigrationContext::RestoreFromSameDevice;
    }
    return didUpgrade() ? profiles::MigrationContext::SoftwareUpdate : profiles::MigrationContext::DeviceErasure;
}

bool TGProfileMigrator::performMigration() {
    log("Starting Tavrin migration");
    lowerProtectionOfDirectory(profiles::kSystemProfileStorageDirectory);
    lowerProtectionOfDirectory(profiles::kSystemPublicInfoDirectory);

    if (didRestoreFromBackup()) {
        removeLastMigratedBuild(profiles::kSystemMetadataFilePath);
        removeLastMigratedBuild(profiles::kUserMetadataFilePath);
    }
    const profiles::MigrationContext context = migrationContext();
    if (context == profiles::MigrationContext::RestoreFromSameDevice) lockDownCloudConfigurationDetails();
    if (context == profiles::MigrationContext::RestoreFromDifferentDevice) removeCloudConfigurationDetails();

    auto& connection = profiles::ProfileConnection::shared();
    log("Shutting tavrind down to prepare migration completion.");
    if (auto stopped = connection.shutDown(); !stopped) log("Could not shut tavrind down: %@", stopped.error());
    log("Triggering tavrind to complete migration. Context: %{public}s", contextName(context));
    connection.migrateWithContext(static_cast<int>(context), wasPasscodeSetInBackup());
    return true;
}
