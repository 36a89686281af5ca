// The bug-report screen's own rules, with the link's broker in this process: the passkey shown
// zero-padded, and Cancel before any pairing showing "Disconnecting devices", disabling itself,
// tearing the transfer down and leaving once that allows it.
#include "apps/tiklowelko/diagnostics/BugrelReporterScreen.h"

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/testkit/Processes.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Window.h"
#include "tests/peers/phone/InProcessLink.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;

// Puts the real screen into a window over an in-process Bluetooth link, so the whole path from
// collecting to discovery runs before each test's own steps.
class BugrelReporterScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(common::fs::createSkeleton(root_.path()));
        // The link must be up before the screen is pushed, since loading its view starts the
        // transfer that will use it.
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        screen_ = ui::make<OYBugrelReporterController>();
        // A plain root controller lies beneath the screen, so that a pop has somewhere to go and
        // shows as a changed top controller.
        navigation_ = ui::make<ui::NavigationController>(ui::make<ui::ViewController>());
        window_ = ui::make<ui::Window>();
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        navigation_->pushViewController(screen_, false);
        window_->layoutIfNeeded();
    }
    void TearDown() override {
        // The screen and its Bluetooth managers go before the link they talk to.
        window_.reset();
        navigation_.reset();
        screen_.reset();
        link_.reset();
    }
    bool until(const std::function<bool()>& done) { return platform::testkit::runMainLoopUntil(done); }
    // Empty while the label does not exist yet, so a test can poll this from the start.
    std::string text() const { return screen_->titleLabel() ? screen_->titleLabel()->text() : ""; }

    common::testing::TempDeviceRoot root_;
    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::shared_ptr<OYBugrelReporterController> screen_;
    std::shared_ptr<ui::NavigationController> navigation_;
    std::shared_ptr<ui::Window> window_;
};

TEST_F(BugrelReporterScreenTest, APasskeyBelowAHundredThousandShowsSixDigits) {
    // Waiting for discovery gets the earlier stages out of the way; their text would otherwise
    // overwrite the passkey's.
    ASSERT_TRUE(until([&] { return text() == "BT Discovery"; })) << text();
    screen_->generatedPasskey(4242);
    EXPECT_EQ(text(), "BT code: 004242");
    EXPECT_FALSE(screen_->canDismiss());
}

TEST_F(BugrelReporterScreenTest, CancelBeforeAnyPairingTearsDownThenLeaves) {
    ASSERT_TRUE(until([&] { return text() == "BT Discovery"; })) << text();
    // No phone has asked to pair, so cancel() must take the cleanup branch and cannot pop
    // directly.
    ASSERT_FALSE(screen_->canDismiss());
    screen_->cancel();
    EXPECT_TRUE(screen_->dismissRequested());
    // Checked before the main loop runs again: the dismissal is queued, so the screen and its
    // disabled button are still there.
    ASSERT_TRUE(screen_->navigationItem().rightBarButtonItem());
    EXPECT_FALSE(screen_->navigationItem().rightBarButtonItem()->isEnabled());
    // The clean-up allows leaving, and the requested dismissal completes.
    ASSERT_TRUE(until([&] { return navigation_->topViewController() != screen_.get(); }));
    EXPECT_TRUE(screen_->canDismiss());
}

}  // namespace
}  // namespace tiklowelko
