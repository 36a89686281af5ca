// The run assertion and the performance-test hooks, in this process.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklomediaremoted/YMPerfTestingUtil.h"
#include "daemons/tiklomediaremoted/YMRRunAssertion.h"
#include "platform/ipc/Transaction.h"
#include "platform/mediaremote/MediaRemoteConstants.h"

namespace tiklomediaremoted {
namespace {

TEST(YMRRunAssertionTest, EachLiveAssertionHoldsItsOwnTransaction) {
    const auto before = platform::ipc::transactionCount();
    auto first = YMRRunAssertion::runAssertionWithName("first");
    auto second = YMRRunAssertion::runAssertionWithName("second");
    EXPECT_EQ(platform::ipc::transactionCount(), before + 2);
    EXPECT_NE(first->description().find("'first'>"), std::string::npos);
    EXPECT_EQ(first->description().rfind("<YMRRunAssertion 0x", 0), 0u);
    first.reset();
    EXPECT_EQ(platform::ipc::transactionCount(), before + 1);
    second.reset();
    EXPECT_EQ(platform::ipc::transactionCount(), before);
}

TEST(YMPerfTestingUtilTest, TestNamesNeverLeaveTheFolder) {
    const struct {
        const char* name;
        const char* safe;
    } cases[] = {{"Scroll.Lists-1_a", "Scroll.Lists-1_a"}, {"../../etc/x", ".._.._etc_x"}, {"a/b", "a_b"}, {"..", "__"}, {"a b", "a_b"}};
    for (const auto& c : cases) EXPECT_EQ(YMPerfTestingUtil::sanitizedTestName(c.name), c.safe) << c.name;
}

TEST(YMPerfTestingUtilTest, ResultsAreWrittenBeneathTheRootsTmpOnlyWhileEnabled) {
    common::testing::TempDeviceRoot root;
    std::filesystem::create_directories(common::fs::hostPath("/tmp"));
    EXPECT_FALSE(YMPerfTestingUtil::perfTestingEnabled());
    EXPECT_FALSE(YMPerfTestingUtil::writeResultsToDisk({{"launch", 1.5}}, "Launch"));
    EXPECT_TRUE(std::filesystem::is_empty(common::fs::hostPath("/tmp")));

    auto preferences = common::prefs::Preferences::forDomain(platform::mediaremote::kPreferencesDomain);
    ASSERT_TRUE(preferences);
    ASSERT_TRUE(preferences->setValue("PerformanceTestingEnabled", common::Value(true)));
    EXPECT_TRUE(YMPerfTestingUtil::perfTestingEnabled());
    auto path = YMPerfTestingUtil::writeResultsToDisk({{"launch", 1.5}}, "../Launch");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->rfind("/tmp/TikloMusic-.._Launch-PPT-Results_", 0), 0u) << *path;
    EXPECT_TRUE(path->ends_with(".plist"));
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(*path)));
    EXPECT_GT(YMPerfTestingUtil::machAbsoluteTimeGetCurrent(), 0);
}

}  // namespace
}  // namespace tiklomediaremoted
