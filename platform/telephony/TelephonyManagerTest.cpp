#include "platform/telephony/TelephonyManager.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::telephony {
namespace {

using Tokens = std::vector<std::pair<pid_t, std::string>>;

// Each token is held once however often it is added, and goes with its one removal; another
// token of the same process is untouched.
TEST(TelephonyManagerTest, FastDormancyTokensAreHeldOncePerProcessUntilRemoved) {
    common::testing::TempDeviceRoot root;
    TelephonyManager& manager = TelephonyManager::shared();
    EXPECT_EQ(fastDormancyDisableTokens().value(), Tokens{});
    ASSERT_TRUE(manager.addFastDormancyDisableToken("first"));
    ASSERT_TRUE(manager.addFastDormancyDisableToken("first"));
    ASSERT_TRUE(manager.addFastDormancyDisableToken("second"));
    auto held = fastDormancyDisableTokens().value();
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (Tokens{{::getpid(), "first"}, {::getpid(), "second"}}));
    ASSERT_TRUE(manager.removeFastDormancyDisableToken("first"));
    ASSERT_TRUE(manager.removeFastDormancyDisableToken("unknown"));
    EXPECT_EQ(fastDormancyDisableTokens().value(), (Tokens{{::getpid(), "second"}}));
    ASSERT_TRUE(manager.removeFastDormancyDisableToken("second"));
    EXPECT_EQ(fastDormancyDisableTokens().value(), Tokens{});
}

}  // namespace
}  // namespace platform::telephony
