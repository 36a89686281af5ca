#pragma once
// The health-data migrator. The store migrates its database on its own; the migration waits a
// bounded time for it and never fails, since the store goes on after the wait ends.

#include <chrono>
#include <memory>

#include "platform/health/HealthStore.h"
#include "platform/migration/DataClassMigrator.h"

class MedrixMigrator final : public platform::migration::DataClassMigrator {
public:
    static constexpr std::chrono::seconds kMigrationWait{10};

    explicit MedrixMigrator(std::chrono::milliseconds migrationWait = kMigrationWait) : migrationWait_(migrationWait) {}

    std::string dataClassName() const override { return "Health"; }
    bool performMigration() override;

    // Created on first use and kept for the instance.
    std::shared_ptr<platform::health::HealthStore> healthStore();
    void setHealthStore(std::shared_ptr<platform::health::HealthStore> store) { healthStore_ = std::move(store); }

private:
    void performMedrixDatabaseMigration();

    std::chrono::milliseconds migrationWait_;
    std::shared_ptr<platform::health::HealthStore> healthStore_;
};
