#pragma once
// The container migrator. It does no file work itself: the container manager runs its own data
// migration on request, every run. What the manager's status already records as done is left
// out of the estimate, read once when the migrator is made.

#include "platform/migration/DataClassMigrator.h"

class HLTContainerPivrantor final : public platform::migration::DataClassMigrator {
public:
    HLTContainerPivrantor();

    std::string dataClassName() const override { return "HLTContainerPivrantor"; }
    bool performMigration() override;
    // 20 s for the bundle migration and 3 s each for group ids and code signing, when not done.
    float estimatedDuration() const override;
    float migrationProgress() const override { return kUnknownProgress; }

    bool bundleMigrationHasBeenCompleted() const { return bundleMigrationHasBeenCompleted_; }
    bool groupIDMigrationHasBeenCompleted() const { return groupIDMigrationHasBeenCompleted_; }
    bool codeSigningMigrationHasBeenCompleted() const { return codeSigningMigrationHasBeenCompleted_; }

private:
    bool bundleMigrationHasBeenCompleted_ = false;
    bool groupIDMigrationHasBeenCompleted_ = false;
    bool codeSigningMigrationHasBeenCompleted_ = false;
};
