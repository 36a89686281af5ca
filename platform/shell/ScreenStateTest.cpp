#include "platform/shell/ScreenState.h"

#include <gtest/gtest.h>

#include "platform/device/DeviceTestSupport.h"
#include "platform/shell/ShellSimulator.h"

namespace platform::shell {
namespace {

class ScreenStateTest : public device::testing::InProcessDeviceTest {};

TEST_F(ScreenStateTest, TheScreenIsLockedWhileTheDeviceIs) {
    EXPECT_FALSE(isScreenLocked());
    ASSERT_TRUE(device_->setPasscode("1234"));
    ASSERT_TRUE(device_->lock());
    EXPECT_TRUE(isScreenLocked());
    ASSERT_TRUE(device_->unlock("1234"));
    EXPECT_FALSE(isScreenLocked());
}

// The front-most app is the first primary app element of the main display's latest layout;
// a later layout of another display leaves it, and shell panels or secondary cards never are.
TEST_F(ScreenStateTest, FrontmostApplicationFollowsTheMainDisplaysLatestLayout) {
    auto app = [](const char* bundle, std::int64_t role = kLayoutRolePrimary, bool isApp = true) {
        return DisplayLayoutElement{bundle, std::string(bundle), role, false, isApp};
    };
    auto show = [](std::int64_t display, std::vector<DisplayLayoutElement> elements) {
        return ShellSimulator::showLayout(DisplayLayout{display, 312, 390, std::move(elements)});
    };
    EXPECT_FALSE(frontmostApplicationDisplayIdentifier());
    ASSERT_TRUE(show(kDisplayTypeMain, {app("com.tamsor.switcher.card", kLayoutRoleSecondary), app("com.tamsor.panel", kLayoutRolePrimary, false),
                                        app("com.tamsor.camera")}));
    EXPECT_EQ(frontmostApplicationDisplayIdentifier(), "com.tamsor.camera");
    ASSERT_TRUE(show(kDisplayTypeCar, {app("com.tamsor.maps")}));
    EXPECT_EQ(frontmostApplicationDisplayIdentifier(), "com.tamsor.camera");
    ASSERT_TRUE(show(kDisplayTypeMain, {}));
    EXPECT_FALSE(frontmostApplicationDisplayIdentifier());
}

}  // namespace
}  // namespace platform::shell
