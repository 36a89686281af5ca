#include <gtest/gtest.h>

#include "daemons/Occurrel/test/OccurrelTestSupport.h"

namespace occurrel::testing {
namespace {

using platform::testkit::waitUntil;

constexpr const char* kStream = "com.tamsor.LaunchHookHelper";

class LaunchHookHelperTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/LaunchHookHelper.plugin", "LaunchHookHelper");
    }
};

TEST_F(LaunchHookHelperTest, AJobWaitsForItsExecutableAndStartsOnceItIsInstalled) {
    const std::string tool = "/usr/local/libexec/hooked-tool";
    writeSubscriber("com.example.hooked", kStream, "h", common::Value(common::Dictionary{{"Executable", common::Value(tool)}}));
    writeSubscriber("com.example.free", kStream, "h", common::Value(common::Dictionary{{"Executable", "relative/ignored"}}));
    writeSubscriber("com.example.nouser", kStream, "h", common::Value(common::Dictionary{{"UserName", "no-such-user-here"}}));
    startLauncher();
    ASSERT_TRUE(waitUntil([&] { return listedPid("com.example.free") > 0; })) << launcherLog();
    EXPECT_EQ(listedPid("com.example.hooked"), 0);

    // A file without an execute bit does not count.
    ASSERT_THAT(device_.installFile(OCCURREL_TEST_JOB, tool), platform::testkit::Succeeded());
    EXPECT_FALSE(waitUntil([&] { return listedPid("com.example.hooked") > 0; }, std::chrono::milliseconds(500)));
    ::chmod(host(tool).c_str(), 0755);
    EXPECT_TRUE(waitUntil([&] { return listedPid("com.example.hooked") > 0; })) << launcherLog();
    EXPECT_EQ(listedPid("com.example.nouser"), 0);
}

// "mobile" and "systemusers" exist in the device root only, never on the machine the tests run on.
TEST_F(LaunchHookHelperTest, UsersAndGroupsAreTheDeviceRootsOwn) {
    using common::Value;
    writeSubscriber("com.example.mobile-user", kStream, "h", Value(common::Dictionary{{"UserName", Value("mobile")}}));
    writeSubscriber("com.example.mobile-ids", kStream, "h",
                    Value(common::Dictionary{{"UID", Value(std::uint64_t{501})}, {"GroupName", Value("systemusers")}}));
    writeSubscriber("com.example.no-uid", kStream, "h", Value(common::Dictionary{{"UID", Value(std::uint64_t{4242})}}));
    writeSubscriber("com.example.no-group", kStream, "h",
                    Value(common::Dictionary{{"UserName", Value("mobile")}, {"GroupName", Value("no-such-group")}}));
    startLauncher();
    EXPECT_TRUE(waitUntil([&] { return listedPid("com.example.mobile-user") > 0; })) << launcherLog();
    EXPECT_TRUE(waitUntil([&] { return listedPid("com.example.mobile-ids") > 0; })) << launcherLog();
    EXPECT_EQ(listedPid("com.example.no-uid"), 0);
    EXPECT_EQ(listedPid("com.example.no-group"), 0);
}

}  // namespace
}  // namespace occurrel::testing
