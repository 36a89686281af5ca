// The sync interface's retry delays and the name of its log database. Its sessions with the phone are tested through the real
// processes (ContactFerrySendingTest, ContactFerryEndToEndTest).

#include "daemons/contactferryd/sync/SyncInterface.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"

namespace contactferryd {
namespace {

// Each failure up to the fourth multiplies the wait by about 4.93: 60, 296, 1459, then 7198
// seconds. Nine failures give the same 7198 as four, so the delay has stopped growing by then.
TEST(RetryDelayTest, GrowsFourfoldAndAHalfUpToAboutTwoHours) {
    const std::pair<std::int32_t, std::int64_t> cases[] = {{1, 60}, {2, 296}, {3, 1459}, {4, 7198}, {9, 7198}};
    for (const auto& [failures, seconds] : cases) EXPECT_EQ(retryDelaySeconds(failures), seconds) << failures;
}

TEST(LogDatabaseNameTest, AnExistingStampedFileIsUsedAgainElseTheTemplate) {
    common::testing::TempDeviceRoot root;
    const std::string folder(kLogDatabaseFolder);
    EXPECT_EQ(logDatabasePathTemplate(folder), folder + "/abs-log-%t.sqlitedb");
    std::filesystem::create_directories(common::fs::hostPath(folder));
    // Each name breaks one condition: the first has no date and time stamp, the second ends in
    // .sqlite, the third has another prefix. None may be picked, so the %t template still comes
    // back.
    for (const char* name : {"abs-log-x.sqlitedb", "abs-log-20161103-142507.sqlite", "other-20161103-142507.sqlitedb"})
        std::ofstream(common::fs::hostPath(folder + "/" + name)) << "";
    EXPECT_EQ(logDatabasePathTemplate(folder), folder + "/abs-log-%t.sqlitedb");
    for (const char* name : {"abs-log-20161103-142507.sqlitedb", "abs-log-20150101-000000.sqlitedb"})
        std::ofstream(common::fs::hostPath(folder + "/" + name)) << "";
    // With two valid files present, the one with the earlier stamp wins, though it was created
    // second.
    EXPECT_EQ(logDatabasePathTemplate(folder), folder + "/abs-log-20150101-000000.sqlitedb");
}

}  // namespace
}  // namespace contactferryd
