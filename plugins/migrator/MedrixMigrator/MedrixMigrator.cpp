#include "plugins/migrator/MedrixMigrator/MedrixMigrator.h"

#include <future>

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
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    healthStore()->performMigration([done](common::Result<void> result) {
        if (result) kHealthLogDefault.log("Health migration completed successfully");
        else kHealthLogDefault.error("Health migration failed: %{public}@", result.error());
        done->set_value();
    });
    finished.wait_for(migrationWait_);
}
