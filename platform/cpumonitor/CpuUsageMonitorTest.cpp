// The CPU-usage monitor: limits as other processes see them, and the watcher's reports.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/Users.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/cpumonitor/CpuUsageMonitor.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/threadidentity/ThreadIdentity.h"

extern char** environ;

namespace platform::cpumonitor {
namespace {

using namespace std::chrono_literals;

class CpuUsageMonitorTest : public ::testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(restoreCpuUsageMonitorDefaults()); }

    // Runs the peer with `args` and returns what it printed.
    static std::string runPeer(std::vector<std::string> args) {
        args.insert(args.begin(), CPUMONITOR_TEST_PEER);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int pipeFds[2];
        EXPECT_EQ(::pipe(pipeFds), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        std::string out;
        char buffer[256];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer status " << status;
        lastPeer_ = pid;
        return out;
    }
    static std::string readFromPeer() { return runPeer({"read", std::to_string(::getpid())}); }

    static std::size_t reportCount() {
        auto reports = telemetry::crashReports();
        EXPECT_TRUE(reports);
        return reports ? reports->size() : 0;
    }
    // Keeps one thread busy for `busy` of every 10 ms until `done` or `limit` has passed.
    template <class Done>
    static void burn(std::chrono::milliseconds busy, std::chrono::milliseconds limit, Done done) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end && !done()) {
            const auto sliceEnd = std::chrono::steady_clock::now() + busy;
            while (std::chrono::steady_clock::now() < sliceEnd) {
            }
            std::this_thread::sleep_for(10ms - busy);  // the idle share of the load
        }
    }

    static inline pid_t lastPeer_ = -1;
    common::testing::TempDeviceRoot root_;
};

TEST_F(CpuUsageMonitorTest, AnotherProcessSeesTheLimitUntilItIsRestored) {
    EXPECT_EQ(readFromPeer(), "none\n");
    ASSERT_TRUE(setCpuUsageMonitor(100, 42));
    EXPECT_EQ(readFromPeer(), "100 42\n");
    ASSERT_TRUE(setCpuUsageMonitor(50, 7));
    EXPECT_EQ(readFromPeer(), "50 7\n");
    ASSERT_TRUE(restoreCpuUsageMonitorDefaults());
    EXPECT_EQ(readFromPeer(), "none\n");
    ASSERT_TRUE(restoreCpuUsageMonitorDefaults()) << "restoring twice is harmless";
}

TEST_F(CpuUsageMonitorTest, TheRecordOfAnExitedProcessIsIgnored) {
    runPeer({"set", "30", "5"});
    auto limit = cpuUsageMonitorOf(lastPeer_);
    ASSERT_TRUE(limit);
    EXPECT_EQ(*limit, std::nullopt);
}

TEST_F(CpuUsageMonitorTest, RejectsALimitWithoutPercentOrInterval) {
    for (auto [percent, interval] : {std::pair{0, 10}, {100, 0}, {-5, 10}}) {
        EXPECT_FALSE(setCpuUsageMonitor(percent, interval)) << percent << " over " << interval;
        EXPECT_EQ(readFromPeer(), "none\n");
    }
}

// Daemons switch the monitor off for heavy work as their own users (the installer as _kestord,
// the wearer's daemons as mobile), in the folder the root was made with.
TEST_F(CpuUsageMonitorTest, ProcessesOfEveryUserKeepTheirRecords) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking on another user needs root";
    std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));  // reached by every user, as a device's root
    for (const char* name : {"_kestord", "mobile"}) {
        SCOPED_TRACE(name);
        const auto user = common::fs::userNamed(name);
        ASSERT_TRUE(user);
        const auto asUser = [&](auto work) {
            EXPECT_TRUE(threadidentity::assume(user->uid, user->gid));
            auto result = work();
            EXPECT_TRUE(threadidentity::restore());
            return result;
        };
        const auto off = asUser(switchOffCpuUsageMonitor);
        ASSERT_TRUE(off) << off.error().description();
        EXPECT_EQ(readFromPeer(), "0 0\n");
        const auto restored = asUser(restoreCpuUsageMonitorDefaults);
        ASSERT_TRUE(restored) << restored.error().description();
        EXPECT_EQ(readFromPeer(), "none\n");
    }
}

TEST_F(CpuUsageMonitorTest, ReportsOnceWhenUsageExceedsTheLimit) {
    ASSERT_TRUE(setCpuUsageMonitor(20, 1));
    burn(10ms, 5s, [] { return reportCount() > 0; });
    auto reports = telemetry::crashReports();
    ASSERT_TRUE(reports);
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_NE(reports->front().content.find("Limit: 20% CPU over 1 seconds"), std::string::npos)
        << reports->front().content;
    // The limit stays set after the report, but no second report follows.
    burn(10ms, 1500ms, [] { return false; });
    EXPECT_EQ(reportCount(), 1u);
    EXPECT_EQ(readFromPeer(), "20 1\n");
}

TEST_F(CpuUsageMonitorTest, NoReportWithinTheLimit) {
    ASSERT_TRUE(setCpuUsageMonitor(100, 1));
    burn(5ms, 2300ms, [] { return false; });  // about half a core over two intervals
    EXPECT_EQ(reportCount(), 0u);
}

}  // namespace
}  // namespace platform::cpumonitor
