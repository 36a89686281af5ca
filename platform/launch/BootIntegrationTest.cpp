// The device booted the way people boot it: the boot program on a fresh root with two sample
// jobs, which becomes the launcher.
#include "platform/testkit/LauncherFixture.h"
#include "platform/testkit/Processes.h"

namespace platform::launch::testing {
namespace {

using common::Dictionary;
using testkit::LauncherFixture;
using testkit::readText;
using testkit::waitUntil;
using common::Value;

class BootIntegrationTest : public LauncherFixture {};

TEST_F(BootIntegrationTest, BootsJobsOnDemandWithEntitlementsAndIdleExit) {
    auto result = root() / "client.result";
    writeJob("com.example.guarded", {"serve", "com.example.guarded"},
             {{"MachServices", Value(services({"com.example.guarded"}))}, {"EnableTransactions", Value(true)}});
    writeJob("com.example.client", {"client", "com.example.guarded", result},
             {{"RunAtLoad", Value(true)}, {"Entitlements", Value(Dictionary{{"com.example.launch.allowed", Value(true)}})}});
    startLauncher({}, {BOOT_PATH, "--root", root().string(), "--"});
    std::string log = readText(logPath());
    EXPECT_NE(log.find("2 job definitions"), std::string::npos) << log;

    // The entitled job started the service by connecting and was admitted; we are not.
    ASSERT_TRUE(waitUntil([&] { return !readText(result).empty(); }));
    EXPECT_EQ(readText(result), "allowed");
    auto refused = askOnce("com.example.guarded", "guarded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body().boolAt("ok"), false);

    std::string listed = tool({"list"}).output;
    EXPECT_NE(listed.find("com.example.guarded"), std::string::npos) << listed;
    EXPECT_NE(listed.find("0\twaiting\tcom.example.client"), std::string::npos) << listed;
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.guarded") == 0; }));
    EXPECT_NE(readText(logPath()).find("com.example.guarded is idle; ending it"), std::string::npos);

    int status = stopLauncher();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace platform::launch::testing
