#pragma once
// The voice-assistant migrator. The assistant's store remembers the product version of the
// last migration ("KaldoMigrationVersion"), so version rules fire once: on the first migration
// that crosses their threshold.

#include "platform/migration/DataClassMigrator.h"

class KaldoMigrator final : public platform::migration::DataClassMigrator {
public:
    std::string dataClassName() const override { return "com.tamsor.kaldo.migrator"; }
    float estimatedDuration() const override { return 0.01f; }
    float migrationProgress() const override { return 1.0f; }
    // Always true: no step reports failure.
    bool performMigration() override;
};
