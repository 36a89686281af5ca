#pragma once
// The base of every migrator plug-in's principal class. The wrapper sets the run's context,
// then calls performMigration once. Principal classes are found by name through the object
// runtime; a bundle registers its class with WRIST_REGISTER_MIGRATOR (DataClassMigratorLoader.h).

#include <string>

#include "platform/migration/MigrationContext.h"
#include "platform/runtime/Runtime.h"

namespace platform::migration {

class DataClassMigrator : public runtime::Object {
public:
    virtual ~DataClassMigrator() = default;

    void setContext(const MigrationContext& context) { context_ = context; }
    void setContext(const common::Value& dictionary) { context_ = MigrationContext::fromValue(dictionary); }
    const MigrationContext& context() const { return context_; }

    bool didUpgrade() const { return context_.didUpgrade; }
    bool didRestoreFromBackup() const { return context_.didRestoreFromBackup; }
    bool didMigrateBackupFromDifferentDevice() const { return context_.didMigrateBackupFromDifferentDevice; }
    bool didRestoreFromCloudBackup() const { return context_.didRestoreFromCloudBackup; }
    bool shouldPreserveSettingsAfterRestore() const { return context_.shouldPreserveSettingsAfterRestore; }
    bool wasPasscodeSetInBackup() const { return context_.wasPasscodeSetInBackup; }

    virtual std::string dataClassName() const = 0;
    // The run's success.
    virtual bool performMigration() = 0;
    // Seconds the run is expected to take.
    virtual float estimatedDuration() const { return kDefaultEstimatedDuration; }
    // 0..1, or kUnknownProgress.
    virtual float migrationProgress() const { return kUnknownProgress; }

    static constexpr float kDefaultEstimatedDuration = 0.1f;
    static constexpr float kUnknownProgress = -1.0f;

private:
    MigrationContext context_;
};

}  // namespace platform::migration
