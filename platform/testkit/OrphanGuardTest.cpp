// A child left by a test process that dies without cleaning up (killed on its time-out) is ended
// by the guard's watchdog; a guard disarmed in time leaves it alone.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/testkit/Processes.h"

namespace platform::testkit {
namespace {

constexpr const char* kPidFileVariable = "ORPHAN_GUARD_TEST_PID_FILE";
constexpr const char* kDisarmVariable = "ORPHAN_GUARD_TEST_DISARM";

// Running: not ended (a zombie no one has reaped yet has ended).
bool running(pid_t pid) {
    if (!processAlive(pid)) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field != "Z";
}

// The dying test, run as a process of its own: a sleeper in a group of its own (as the launcher
// runs), its pid written down, then killed as a time-out kills a test.
TEST(OrphanGuardTest, DISABLED_DyingTest) {
    const char* pidFile = std::getenv(kPidFileVariable);
    if (!pidFile) GTEST_SKIP();
    const pid_t sleeper = spawn({"/bin/sleep", "300"}, {.output = "/dev/null", .newProcessGroup = true});
    std::ofstream(pidFile) << sleeper;
    OrphanGuard guard(sleeper, std::chrono::seconds(1));
    if (std::getenv(kDisarmVariable)) guard.disarm();
    ::raise(SIGKILL);
}


pid_t runDyingTest(const std::filesystem::path& scratch, bool disarm) {
    const auto pidFile = scratch / "sleeper.pid";
    ::setenv(kPidFileVariable, pidFile.c_str(), 1);
    if (disarm) ::setenv(kDisarmVariable, "1", 1);
    const pid_t test = spawn({"/proc/self/exe", "--gtest_filter=OrphanGuardTest.DISABLED_DyingTest",
                              "--gtest_also_run_disabled_tests"},
                             {.output = scratch / "dying.out", .newProcessGroup = false});
    ::unsetenv(kPidFileVariable);
    ::unsetenv(kDisarmVariable);
    EXPECT_NE(waitForExit(test, std::chrono::seconds(20)), -1);
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    return pid;
}

TEST(OrphanGuardTest, AChildOutlivingItsTestIsEnded) {
    common::testing::TempDeviceRoot scratch;
    const pid_t sleeper = runDyingTest(scratch.path(), false);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(waitUntil([&] { return !running(sleeper); }, std::chrono::seconds(20)));
}

TEST(OrphanGuardTest, ADisarmedGuardLeavesTheChildAlone) {
    common::testing::TempDeviceRoot scratch;
    const pid_t sleeper = runDyingTest(scratch.path(), true);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(running(sleeper));
    ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return !running(sleeper); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace platform::testkit
