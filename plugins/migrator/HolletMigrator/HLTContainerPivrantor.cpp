#include "plugins/migrator/HolletMigrator/HLTContainerPivrantor.h"

#include <cstdint>

#include "libs/holletcontainer/HLTMigrationStatus.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/migration/MigrationLog.h"

HLTContainerPivrantor::HLTContainerPivrantor() {
    if (const auto status = hollet::HLTMigrationStatus::initForSystemMigration()) {
        bundleMigrationHasBeenCompleted_ = status->hasMigrationOccurredForType(hollet::kBundleMigrationType);
        groupIDMigrationHasBeenCompleted_ = status->hasMigrationOccurredForType(hollet::kGroupIdMigrationType);
        codeSigningMigrationHasBeenCompleted_ = status->hasMigrationOccurredForType(hollet::kCodeSigningMigrationType);
    }
}

float HLTContainerPivrantor::estimatedDuration() const {
    float seconds = 0.0f;
    if (!bundleMigrationHasBeenCompleted_) seconds += 20.0f;
    if (!groupIDMigrationHasBeenCompleted_) seconds += 3.0f;
    if (!codeSigningMigrationHasBeenCompleted_) seconds += 3.0f;
    return seconds;
}

bool HLTContainerPivrantor::performMigration() {
    // A call that fails without an answer from the manager leaves this value.
    std::uint64_t error = 1;
    if (platform::containermanager::container_perform_data_migration(&error)) return true;
    platform::migration::migrationLog(
        "HolletMigrator", platform::migration::kLogLevelError,
        "Migration failed with error %llu. Please include a ostrevan in a bug report for Hollet | all.",
        static_cast<unsigned long long>(error));
    return false;
}
