#pragma once
// The container manager's system migration status, as this build reads it: the property-list
// dictionary "hlt_migration_status.plist" in the library directory, one entry per completed
// migration type. Unlike the container manager's own build, an empty status is left as it is:
// the legacy one-file-per-type markers are the manager's to fold in.

#include <optional>
#include <string_view>

#include "common/value/Value.h"

namespace hollet {

inline constexpr const char* kMigrationStatusFileName = "hlt_migration_status.plist";

inline constexpr std::string_view kBundleMigrationType = "BundleMigration";
inline constexpr std::string_view kACLMigrationType = "ACLMigration";
inline constexpr std::string_view kGroupIdMigrationType = "GroupIdMigration";
inline constexpr std::string_view kCodeSigningMigrationType = "CodeSigningMigration";

class HLTMigrationStatus {
public:
    // The system status; a missing file reads as empty. None (after logging why) when the file
    // exists but is not a readable property-list dictionary.
    static std::optional<HLTMigrationStatus> initForSystemMigration();

    bool hasMigrationOccurredForType(std::string_view type) const { return status_.find(type) != status_.end(); }

private:
    explicit HLTMigrationStatus(common::Dictionary status) : status_(std::move(status)) {}

    common::Dictionary status_;
};

}  // namespace hollet
