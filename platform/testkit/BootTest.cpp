// The device as ./run boots it: wrist-boot on a root with the simulator and a sample job
// installed, looked at with the control tools, then ended with Ctrl-C.
#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"

namespace platform::testkit {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using common::Dictionary;
using common::Value;

TEST(BootTest, BootsTheInstalledJobsAndEndsEverythingOnInterrupt) {
    Device device;
    ASSERT_THAT(device.install("wrist-deviced"), Succeeded());
    // `RunAtLoad` and `KeepAlive` have the job running without a request, so the interrupt has a
    // live job to end.
    ASSERT_THAT(device.writeSampleJob("com.example.sample", {"serve", "com.example.sample"},
                                      {{"RunAtLoad", Value(true)}, {"KeepAlive", Value(true)},
                                       {"MachServices", Value(Dictionary{{"com.example.sample", Value(true)}})}}),
                Succeeded());
    auto console = device.root() / "console.log";
    pid_t boot = spawn({WRIST_BOOT, "--root", device.root().string()}, {.output = console, .newProcessGroup = true});
    ASSERT_GT(boot, 0);
    // The control tool can list jobs once the launcher answers, so its exit status serves as the
    // sign that the boot is done.
    ASSERT_TRUE(waitUntil([&] { return device.zidevectl({"list"}).status == 0; })) << readText(console);

    std::string jobs = device.zidevectl({"list"}).output;
    EXPECT_THAT(jobs, HasSubstr("com.tamsor.platform.device")) << readText(console);
    EXPECT_THAT(jobs, HasSubstr("com.example.sample"));
    ToolResult properties = device.deviceTool({"properties"});
    EXPECT_EQ(properties.status, 0) << properties.output;
    EXPECT_THAT(properties.output, ::testing::Not(IsEmpty()));
    ToolResult lockState = device.deviceTool({"lock-state"});
    EXPECT_EQ(lockState.status, 0) << lockState.output;
    EXPECT_THAT(lockState.output, HasSubstr("Locked"));
    // The launcher logs to the terminal it was started from.
    EXPECT_THAT(readText(console), HasSubstr("2 job definitions"));
    // Seeing at least three processes here gives the empty list at the end its meaning: there was
    // something to end.
    EXPECT_TRUE(waitUntil([&] { return device.strayProcesses().size() >= 3; }));

    ::kill(boot, SIGINT);
    // The signal went to wrist-boot's process alone, not to its group, so ending the rest is up to
    // what it started.
    int status = waitForExit(boot, std::chrono::seconds(15));
    // Both checks are needed: `WEXITSTATUS` has a meaning only after a normal exit, and a death by
    // the signal itself must fail the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readText(console);
    EXPECT_THAT(device.strayProcesses(), IsEmpty()) << readText(console);
}

}  // namespace
}  // namespace platform::testkit
