#pragma once
// The key-rolling migrator. The key-rolling service owns the data; a failed request is only
// logged, since the service repeats its own migration when it next runs.

#include "platform/migration/DataClassMigrator.h"

class merrowdMigrator final : public platform::migration::DataClassMigrator {
public:
    std::string dataClassName() const override { return "merrowdMigrator"; }
    float estimatedDuration() const override { return 60.0f; }
    float migrationProgress() const override { return 0.0f; }
    bool performMigration() override;
};
