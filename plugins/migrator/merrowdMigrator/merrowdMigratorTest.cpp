#include "plugins/migrator/merrowdMigrator/merrowdMigrator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "libs/merrowdclient/MerrowdClient.h"

namespace {

TEST(merrowdMigratorTest, SucceedsWhetherOrNotTheServiceCouldMigrate) {
    common::testing::TempDeviceRoot root;
    merrowdMigrator migrator;
    {
        common::log::Capture capture;
        EXPECT_TRUE(migrator.performMigration());  // service not running: no work file
        EXPECT_TRUE(capture.contains("ENDING merrowd Migration"));
        EXPECT_FALSE(capture.contains("returned error"));
    }
    const auto work = common::fs::hostPath(merrowd::kWorkFile);
    std::filesystem::create_directories(work.parent_path());
    std::ofstream(work) << "";
    common::log::Capture capture;
    EXPECT_TRUE(migrator.performMigration());  // work to do, but no service answers
    EXPECT_TRUE(capture.contains("merrowf migration returned error: -1"));
}

}  // namespace
