#include "plugins/migrator/MedrixMigrator/MedrixMigrator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"

namespace {

using platform::health::HealthStore;

class MedrixMigratorTest : public ::testing::Test {
protected:
    void installStore(const char* fixture = nullptr) {
        std::filesystem::create_directories(common::fs::hostPath(platform::health::kStoreDirectory));
        if (fixture) std::ofstream(common::fs::hostPath(platform::health::kStoreFile)) << fixture;
    }
    common::testing::TempDeviceRoot root;
    common::log::Capture capture;
};

TEST_F(MedrixMigratorTest, TheStoreMigratesItsDatabase) {
    installStore();
    EXPECT_TRUE(MedrixMigrator().performMigration());
    EXPECT_TRUE(capture.contains("Health migration completed successfully"));
    EXPECT_EQ(HealthStore::storedState().value().at("DatabaseMigrations"), common::Value(1ll));
}

TEST_F(MedrixMigratorTest, AFailedStoreMigrationIsLoggedAndStillSucceeds) {
    installStore(R"(<plist version="1.0"><dict><key>MigrationFailure</key><string>disk full</string></dict></plist>)");
    EXPECT_TRUE(MedrixMigrator().performMigration());
    EXPECT_TRUE(capture.contains({.text = "Health migration failed: ", .level = common::log::Level::Error}));
}

TEST_F(MedrixMigratorTest, WithoutHealthDataNoStoreIsCreated) {
    EXPECT_TRUE(MedrixMigrator().performMigration());
    EXPECT_TRUE(capture.contains("Skipping Health Migration because health is not supported on this device"));
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(platform::health::kStoreFile)));
}

// A store whose migration outlasts the wait: the plug-in gives up waiting and succeeds.
class SlowStore final : public HealthStore {
public:
    void performMigration(common::Completion<void> completion) override { pending = std::move(completion); }
    common::Completion<void> pending;
};

TEST_F(MedrixMigratorTest, AStoreThatNeverAnswersIsAbandonedAfterTheWait) {
    installStore();
    MedrixMigrator migrator(std::chrono::milliseconds(50));
    auto store = std::make_shared<SlowStore>();
    migrator.setHealthStore(store);
    EXPECT_TRUE(migrator.performMigration());
    EXPECT_TRUE(store->pending);
    EXPECT_FALSE(capture.contains("Health migration completed successfully"));
}

}  // namespace
