#include "plugins/migrator/MedrixMigrator/MedrixMigrator.h"

#include "platform/dispatch/Semaphore.h"

using platform::health::kHealthLogDefault;

std::shared_ptr<platform::health::HealthStore> MedrixMigrator::healthStore() {
    if (!healthStore_) healthStore_ = std::make_shared<platform::health::HealthStore>();
    return healthStore_;
}

bool MedrixMigrator::performMigration() {
    if (!platform::health::HealthStore::isHealthDataAvailable()) {
        kHealthLogDefault.log("Skipping Health Migration because health is not supported on this device");
        return true;
    }
    performMedrixDatabaseMigration();
    return true;
}

void MedrixMigrator::performMedrixDatabaseMigration() {
    kHealthLogDefault.log("Performing Health migration...");
    // Shared with the store's answer, which may come after the wait gave up.
    auto done = std::make_shared<platform::Semaphore>();
    healthStore()->performMigration([done](common::Result<void> result) {
        if (result) kHealthLogDefault.log("Health migration completed successfully");
        else kHealthLogDefault.error("Health migration failed: %{public}@", result.error());
        done->signal();
    });
    (void)done->waitFor(migrationWait_);
}
