#include "libs/holletcontainer/HLTMigrationStatus.h"

#include <chrono>
#include <ctime>

#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Once.h"

namespace hollet {

namespace {

struct Marker {
    const char* file;
    std::string_view type;
};
constexpr Marker kMarkers[] = {{"hlt_bundle_migration_complete.plist", kBundleMigrationType},
                               {"hlt_acl2_migration_complete.plist", kACLMigrationType},
                               {"hlt_group_id_migration_complete.plist", kGroupIdMigrationType},
                               {"hlt_code_signing_migration_complete.plist", kCodeSigningMigrationType}};

std::string nowDescription() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

std::string textAt(const common::Dictionary* d, std::string_view key) {
    if (!d) return "";
    auto it = d->find(key);
    return it != d->end() && it->second.string() ? *it->second.string() : "";
}

}  // namespace

std::optional<common::Dictionary> HLTMigrationStatus::systemVersionDictionary() {
    auto value = platform::device::Device::shared().property("SystemVersion");
    if (!value || !value->dictionary()) return std::nullopt;
    return *value->dictionary();
}

std::string HLTMigrationStatus::currentBuildVersion() {
    static platform::Once once;
    static std::string* version = new std::string("Unknown");
    once.call([] {
        auto system = systemVersionDictionary();
        const std::string build = textAt(system ? &*system : nullptr, kBuildVersionKey);
        if (!build.empty()) *version = build;
    });
    return *version;
}

std::optional<common::Dictionary> HLTMigrationStatus::readMigrationStatusFromDisk(const std::string& file) {
    auto read = dictionaryWithContentsOfURL(file);
    if (read) return std::move(*read);
    if (isPosixError(read.error(), 2)) return common::Dictionary{};
    HLT_LOG(kLogError, "Failed to read migration status file at %@ : %@", file, read.error().description());
    return std::nullopt;
}

std::optional<HLTMigrationStatus> HLTMigrationStatus::initForSystemMigration() {
    const std::string file = urlByAppending(HLTGlobalConfiguration::sharedInstance().libraryDirectory(), kMigrationStatusFileName);
    auto info = readMigrationStatusFromDisk(file);
    if (!info) {
        HLT_LOG(kLogError, "Error reading system migration file from disk.  This is bad");
        return std::nullopt;
    }
    HLTMigrationStatus status(file, std::move(*info));
#ifndef HLT_MIGRATOR_BUILD
    if (status.migrationInfo_.empty()) status.migrateFromManyMarkerFilesToOne();
#endif
    return status;
}

std::optional<HLTMigrationStatus> HLTMigrationStatus::initForMobileUserMigration() {
    auto& user = HLTGlobalConfiguration::sharedInstance().getPerUserConfigurationForCurrentMobileUser();
    const std::string file = urlByAppending(user.libraryDirectory(), kUserMigrationStatusFileName);
    auto info = readMigrationStatusFromDisk(file);
    if (!info) {
        HLT_LOG(kLogError, "Error reading user migration file from disk.  This is bad");
        return std::nullopt;
    }
    return HLTMigrationStatus(file, std::move(*info));
}

bool HLTMigrationStatus::hasMigrationOccurredForType(std::string_view type) const {
    return migrationInfo_.find(type) != migrationInfo_.end();
}

bool HLTMigrationStatus::writeMigrationStatusToDisk() const {
    auto written = writeDictionaryToURL(migrationInfo_, migrationFileURL_, kWriteAtomic | kWriteFileProtectionNone);
    if (!written) {
        HLT_LOG(kLogError, "Failed to write migration status on %@ for %@ : %@", currentBuildVersion(), migrationFileURL_,
                written.error().description());
        return false;
    }
    return true;
}

void HLTMigrationStatus::setMigrationCompleteForType(std::string_view type) {
    migrationInfo_[std::string(type)] = common::Value(common::Dictionary{
        {"HLTMigrationVersionNumber", common::Value(currentBuildVersion())}, {"HLTMigrationTime", common::Value(nowDescription())}});
    if (writeMigrationStatusToDisk()) HLT_LOG(kLogNotice, "Migration completed on %@ for %@", currentBuildVersion(), type);
}

void HLTMigrationStatus::writeCurrentBuildInfoToDisk() {
    if (auto system = systemVersionDictionary()) migrationInfo_[std::string(kLastBuildInfoKey)] = common::Value(*system);
    else migrationInfo_.erase(std::string(kLastBuildInfoKey));
    if (writeMigrationStatusToDisk()) HLT_LOG(kLogNotice, "Saved last build version of %@", currentBuildVersion());
}

bool HLTMigrationStatus::isBuildUpgrade() const {
    auto last = migrationInfo_.find(kLastBuildInfoKey);
    if (last == migrationInfo_.end()) {
        HLT_LOG(kLogNotice,
                "Did not find last build info; we must be upgrading from pre-9.3.1 or this is an erase install.");
        return true;
    }
    const common::Dictionary* lastInfo = last->second.dictionary();
    const std::string lastBuild = textAt(lastInfo, kBuildVersionKey);
    if (lastBuild.empty()) {
        HLT_LOG(kLogError, "Could not get build version from last build info dictionary; assuming this is an upgrade");
        return true;
    }
    auto current = systemVersionDictionary();
    if (!current) {
        HLT_LOG(kLogError, "Could not get current build info; assuming this is an upgrade");
        return true;
    }
    const std::string currentBuild = textAt(&*current, kBuildVersionKey);
    if (currentBuild.empty()) {
        HLT_LOG(kLogError, "Could not get current build string; assuming this is an upgrade");
        return true;
    }
    const std::string currentType = textAt(&*current, kReleaseTypeKey), lastType = textAt(lastInfo, kReleaseTypeKey);
    if (currentBuild == lastBuild) {
        HLT_LOG(kLogNotice, "Current build version (%@ / %@) equal to last version recorded (%@ / %@); skipping upgrade",
                currentBuild, currentType, lastBuild, lastType);
        return false;
    }
    HLT_LOG(kLogNotice, "Detected upgrade from %@ (%@) to %@ (%@)", lastBuild, lastType, currentBuild, currentType);
    return true;
}

void HLTMigrationStatus::migrateFromManyMarkerFilesToOne() {
    HLT_LOG(kLogNotice, "Migrating from many marker files down to one");
    const std::string library = HLTGlobalConfiguration::sharedInstance().libraryDirectory();
    for (const Marker& m : kMarkers) {
        const std::string path = urlByAppending(library, m.file);
        auto read = dictionaryWithContentsOfURL(path);
        if (read) migrationInfo_[std::string(m.type)] = common::Value(std::move(*read));
        else if (!isPosixError(read.error(), 2))
            HLT_LOG(kLogError, "Failed to read migration marker file at %@ : %@", path, read.error().description());
    }
    if (!writeMigrationStatusToDisk()) return;
    for (const Marker& m : kMarkers) {
        const std::string path = urlByAppending(library, m.file);
        if (auto removed = HLTFileManager::defaultManager().removeItemAtURL(path); !removed)
            HLT_LOG(kLogError, "Failed to remove marker file at %@: %@", path, removed.error().description());
    }
}

}  // namespace hollet
