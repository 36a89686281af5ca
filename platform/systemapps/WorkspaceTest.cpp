// Opened URLs as the handling side reads them, whichever user's process asked first.

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/fs/Users.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/systemapps/Workspace.h"
#include "platform/threadidentity/ThreadIdentity.h"

namespace platform::systemapps {
namespace {

// The wearer's daemons (mobile) and root's open URLs alike; the list is made by the first.
TEST(WorkspaceTest, URLsOfEveryUserAreRecordedWhoeverOpenedTheFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking on another user needs root";
    for (const bool mobileFirst : {true, false}) {
        SCOPED_TRACE(mobileFirst ? "mobile first" : "root first");
        common::testing::TempDeviceRoot root;
        std::filesystem::permissions(root.path(), std::filesystem::perms(0755));  // reached by every user, as a device's root
        const auto mobile = common::fs::userNamed("mobile");
        ASSERT_TRUE(mobile);
        const auto openAsMobile = [&](const char* url) {
            EXPECT_TRUE(threadidentity::assume(mobile->uid, mobile->gid));
            auto opened = openURL(url);
            EXPECT_TRUE(threadidentity::restore());
            return opened;
        };
        const auto first = mobileFirst ? openAsMobile("wrist://first") : openURL("wrist://first");
        ASSERT_TRUE(first) << first.error().description();
        const auto second = mobileFirst ? openURL("wrist://second") : openAsMobile("wrist://second");
        ASSERT_TRUE(second) << second.error().description();
        EXPECT_EQ(openedURLs(), (std::vector<std::string>{"wrist://first", "wrist://second"}));
    }
}

}  // namespace
}  // namespace platform::systemapps
