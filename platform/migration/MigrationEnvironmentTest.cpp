#include "platform/migration/MigrationEnvironment.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::migration {
namespace {

class MigrationEnvironmentTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
    MigrationEnvironment environment() {
        auto opened = MigrationEnvironment::open();
        EXPECT_TRUE(opened) << opened.error().localizedDescription();
        return std::move(*opened);
    }
};

TEST_F(MigrationEnvironmentTest, FreshDeviceHasNothingRecorded) {
    auto env = environment();
    EXPECT_FALSE(env.lastBuildVersion());
    EXPECT_FALSE(env.lastMigrationResult());
    EXPECT_FALSE(env.userDataDisposition());
    EXPECT_EQ(env.context(), MigrationContext{});
}

TEST_F(MigrationEnvironmentTest, SettingsPersistAcrossHandlesAndContextClears) {
    {
        auto env = environment();
        ASSERT_TRUE(env.setLastBuildVersion("3T5"));
        ASSERT_TRUE(env.setLastMigrationResult({true, "3T5"}));
        ASSERT_TRUE(env.setUserDataDisposition(common::Value(common::Dictionary{{"buildVersion", "3T5"}})));
        MigrationContext context;
        context.didRestoreFromBackup = true;
        ASSERT_TRUE(env.setContext(context));
    }
    auto env = environment();
    EXPECT_EQ(env.lastBuildVersion(), "3T5");
    ASSERT_TRUE(env.lastMigrationResult());
    EXPECT_TRUE(env.lastMigrationResult()->success);
    ASSERT_TRUE(env.userDataDisposition());
    EXPECT_EQ(*env.userDataDisposition()->stringAt("buildVersion"), "3T5");
    EXPECT_TRUE(env.context().didRestoreFromBackup);
    ASSERT_TRUE(env.clearContext());
    EXPECT_EQ(env.context(), MigrationContext{});
}

}  // namespace
}  // namespace platform::migration
