#pragma once
// The record of one-time migrations and of the last build: "hlt_migration_status.plist" in the
// daemon's library directory (the device's migrations and "LastBuildInfo") and
// "hlt_user_migration_status.plist" in the current mobile user's ("SubdirectoryMigration").
// Each is a binary property-list dictionary: migration type -> {"HLTMigrationVersionNumber",
// "HLTMigrationTime"}; a type counts as done when its key is there. An object is a snapshot of
// its file, made for one piece of work and used on one thread; every record rewrites the file.
//
// The migrator's build only reads the system file: an empty status stays empty there (the
// daemon folds the legacy one-file-per-type markers in).

#include <optional>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace hollet {

inline constexpr const char* kMigrationStatusFileName = "hlt_migration_status.plist";
inline constexpr const char* kUserMigrationStatusFileName = "hlt_user_migration_status.plist";

inline constexpr std::string_view kBundleMigrationType = "BundleMigration";
inline constexpr std::string_view kACLMigrationType = "ACLMigration";
inline constexpr std::string_view kGroupIdMigrationType = "GroupIdMigration";
inline constexpr std::string_view kCodeSigningMigrationType = "CodeSigningMigration";
inline constexpr std::string_view kSubdirectoryMigrationType = "SubdirectoryMigration";
inline constexpr std::string_view kLastBuildInfoKey = "LastBuildInfo";

// The system version dictionary's keys.
inline constexpr std::string_view kBuildVersionKey = "ProductBuildVersion";
inline constexpr std::string_view kReleaseTypeKey = "ReleaseType";

class HLTMigrationStatus {
public:
    // None (after logging why) when the file exists but is not a readable dictionary.
    static std::optional<HLTMigrationStatus> initForSystemMigration();
    static std::optional<HLTMigrationStatus> initForMobileUserMigration();

    bool hasMigrationOccurredForType(std::string_view type) const;
    // Records the type and writes the file; a failed write keeps the record in this object.
    void setMigrationCompleteForType(std::string_view type);
    void writeCurrentBuildInfoToDisk();
    // Yes unless the recorded build equals the running one.
    bool isBuildUpgrade() const;

    // The running build, "Unknown" when the system cannot say (once per process).
    static std::string currentBuildVersion();

    const common::Dictionary& migrationInfo() const { return migrationInfo_; }
    const std::string& migrationFileURL() const { return migrationFileURL_; }

    // The platform's system version dictionary (the device profile's "SystemVersion").
    static std::optional<common::Dictionary> systemVersionDictionary();

private:
    HLTMigrationStatus(std::string file, common::Dictionary info)
        : migrationFileURL_(std::move(file)), migrationInfo_(std::move(info)) {}
    static std::optional<common::Dictionary> readMigrationStatusFromDisk(const std::string& file);
    bool writeMigrationStatusToDisk() const;
    void migrateFromManyMarkerFilesToOne();

    std::string migrationFileURL_;
    common::Dictionary migrationInfo_;
};

}  // namespace hollet
