#pragma once
// The configuration-profile migrator. The profile daemon reads its store before the first
// unlock, so the store's folders drop to protection class None; the daemon completes the
// migration itself after this run, told which of four contexts it is.

#include "platform/migration/DataClassMigrator.h"
#include "platform/profiles/ProfilePaths.h"

class TGProfileMigrator final : public platform::migration::DataClassMigrator {
public:
    std::string dataClassName() const override { return "tg_profiles"; }
    float estimatedDuration() const override { return 1.0f; }
    // Always true: nothing here can fail the migration.
    bool performMigration() override;

    platform::profiles::MigrationContext migrationContext() const;
};
