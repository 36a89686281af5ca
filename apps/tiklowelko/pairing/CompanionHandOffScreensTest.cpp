// The hand-off screens as the flow shows them: the launch screen's countdown (once per run),
// its where-is pane, the PIN request that jumps to the pairing screen's PIN path, and the
// layouts that depend on the screen variant, the text and the writing direction.
#include "apps/tiklowelko/pairing/CompanionHandOffScreens.h"

#include <cmath>

#include <gmock/gmock.h>

#include "apps/tiklowelko/pairing/AdvertisingController.h"
#include "apps/tiklowelko/pairing/PairingScreen.h"
#include "apps/tiklowelko/support/LaunchedSetupApp.h"
#include "common/log/Capture.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companion/RegistryDevice.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LayoutDirection.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextView.h"

namespace tiklowelko {
namespace {

namespace companion = platform::companion;
namespace ui = platform::ui;

// Runs the whole app with a virtual clock, so the countdown can be tested to a tenth of a second.
// Inside it, advance() moves time on, drain() is used where no further time may pass, and settle()
// itself costs four virtual seconds, which the sums in the tests have to count.
class CompanionHandOffScreensTest : public testing::LaunchedSetupAppTest {
protected:
    void TearDown() override {
        // The auto-advanced flag is static and outlives the app a test launched. Left set, it
        // would make the next test's launch screen skip its countdown and wait for OK.
        OYLaunchCalvrenViewController::resetAutoAdvancedForTesting();
        // The direction override is global as well, so it is lifted before the base class takes
        // the app down.
        ui::setRightToLeftLayoutForTesting(std::nullopt);
        LaunchedSetupAppTest::TearDown();
    }
    // Launched, with the launch screen pushed by the flow over the first screen.
    void onLaunchScreen() {
        launch();
        auto* first = setup().navigationController()->topViewController();
        ASSERT_TRUE(first);
        // Reports the first screen as done and names the class to show next, the same call the
        // tests use later to come back here. The push takes a while, so the wait below checks the
        // top class first and only then looks at the launch screen itself.
        setup().welkoControllerDone(*first, "OYLaunchCalvrenViewController");
        // Just shown: the countdown started a moment ago.
        ASSERT_TRUE(until([&] { return topClass() == "OYLaunchCalvrenViewController" && launchScreen().autoAdvanceTimerPending(); }));
    }
    // Dereferences the cast unchecked: call it only while the launch screen is on top.
    OYLaunchCalvrenViewController& launchScreen() { return *top<OYLaunchCalvrenViewController>(); }
    // A pane laid out on its own at the current variant.
    std::shared_ptr<OYWhereIsCalvrenViewController> loadedPane() {
        auto pane = ui::make<OYWhereIsCalvrenViewController>();
        (void)pane->view();  // loads it, at the screen's size
        return pane;
    }
    static std::shared_ptr<const ui::Image> imageOfSize(double w, double h) {
        // Drawn at scale 2, to match the @2x names these images are stored under.
        ui::ImageContext context({w, h}, true, 2);
        return context.image();
    }
};

TEST_F(CompanionHandOffScreensTest, UntouchedItMovesOnOnceAfterFifteenSecondsAndNotAgainThisRun) {
    ASSERT_NO_FATAL_FAILURE(onLaunchScreen());
    EXPECT_TRUE(launchScreen().autoAdvanceTimerPending());
    // Stops 0.1 s short of the fifteen; the 0.2 s that follow make 15.1. Using settle() in between
    // would add four seconds and let the countdown run out early.
    advance(14.9);
    drain();
    EXPECT_EQ(topClass(), "OYLaunchCalvrenViewController");
    advance(0.2);
    settle();
    EXPECT_EQ(topClass(), "OYMagnetViewController");
    EXPECT_TRUE(OYLaunchCalvrenViewController::autoAdvanced());

    // Back on it later in the same run, it waits for OK.
    common::log::Capture capture;
    setup().welkoControllerDone(*setup().navigationController()->topViewController(), "OYLaunchCalvrenViewController");
    settle();
    ASSERT_EQ(topClass(), "OYLaunchCalvrenViewController");
    EXPECT_TRUE(capture.contains("Skipping auto-advance."));
    // Twice the countdown's length: a timer started by mistake would have fired by now.
    advance(30);
    settle();
    EXPECT_EQ(topClass(), "OYLaunchCalvrenViewController");
    // The button leads to the same screen as the countdown, and still works once the countdown is
    // used up.
    launchScreen().okButton()->sendActions(ui::ControlEvent::TouchUpInside);
    settle();
    EXPECT_EQ(topClass(), "OYMagnetViewController");
    EXPECT_FALSE(setup().isResetting());
}

TEST_F(CompanionHandOffScreensTest, TheWhereIsPanePausesTheCountdownAndClosingItStartsAFreshOne) {
    ASSERT_NO_FATAL_FAILURE(onLaunchScreen());
    // Uses ten of the fifteen seconds before the pane opens, so that a paused, a resumed and a
    // fresh countdown can be told apart.
    advance(10);
    drain();
    launchScreen().showWhereIsCalvrenPane();
    settle();
    // The cast gives null both when nothing is presented and when it is some other screen, so one
    // assertion covers both.
    auto* pane = dynamic_cast<OYWhereIsCalvrenViewController*>(launchScreen().presentedViewController());
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->modalPresentationStyle(), 17);
    EXPECT_FALSE(launchScreen().autoAdvanceTimerPending());
    // Ten seconds before and twenty now make thirty, well past fifteen if the countdown had kept
    // running behind the pane.
    advance(20);
    drain();
    EXPECT_EQ(topClass(), "OYLaunchCalvrenViewController");
    // The crown scrolls the page.
    EXPECT_EQ(pane->contentScrollView()->crownInputScrollDirection(), ui::CrownScrollDirection::Vertical);
    EXPECT_TRUE(pane->contentScrollView()->isFirstResponder());

    pane->cancelButton()->sendActions(ui::ControlEvent::TouchUpInside);
    settle();  // four virtual seconds
    EXPECT_FALSE(launchScreen().presentedViewController());
    EXPECT_EQ(topClass(), "OYLaunchCalvrenViewController");
    // With the four seconds of settle() this makes 14.9 since the pane closed, and 0.2 more makes
    // 15.1. A countdown that resumed with its last five seconds would already have fired here.
    advance(10.9);
    drain();
    EXPECT_EQ(topClass(), "OYLaunchCalvrenViewController");
    advance(0.2);
    settle();
    EXPECT_EQ(topClass(), "OYMagnetViewController");
}

TEST_F(CompanionHandOffScreensTest, APinRequestGoesStraightToThePairingScreensPinPath) {
    ASSERT_NO_FATAL_FAILURE(onLaunchScreen());
    // Starts before both requests, so the check at the end covers every line logged while the PIN
    // was handled.
    common::log::Capture capture;
    auto device = std::make_shared<companion::RegistryDevice>("phone-1", common::Dictionary{});
    // A request without a PIN is only logged.
    platform::NotificationCenter::defaultCenter().post(
        companion::YEPairedDeviceRegistryDeviceNeedsPasscode, nullptr,
        common::Value(common::Dictionary{{companion::YEPairedDeviceRegistryDevice, platform::runtime::objectValue(device)}}));
    settle();
    EXPECT_EQ(topClass(), "OYLaunchCalvrenViewController");
    EXPECT_TRUE(capture.contains("A PIN arrived for"));

    // The same notification and device as before, now with the PIN added, so the PIN alone
    // accounts for the jump.
    platform::NotificationCenter::defaultCenter().post(
        companion::YEPairedDeviceRegistryDeviceNeedsPasscode, nullptr,
        common::Value(common::Dictionary{{companion::YEPairedDeviceRegistryPasscodeKey, 4271},
                                         {companion::YEPairedDeviceRegistryDevice, platform::runtime::objectValue(device)}}));
    settle();
    ASSERT_EQ(topClass(), "OYMagnetViewController");
    EXPECT_TRUE(top<OYMagnetViewController>()->isInUHPFlow());
    EXPECT_TRUE(OYAdvertisingController::sharedController().securePairingEnabled());
    // Leaving by a PIN request uses up the run's countdown too, as if it had run out.
    EXPECT_TRUE(OYLaunchCalvrenViewController::autoAdvanced());
    // The log may tell that a PIN came, but never its digits.
    EXPECT_FALSE(capture.contains("4271"));
}

TEST_F(CompanionHandOffScreensTest, AShortLineSitsCentredBetweenIconAndButton) {
    ASSERT_NO_FATAL_FAILURE(onLaunchScreen());
    auto& screen = launchScreen();
    screen.view().layoutIfNeeded();
    // The gap above the line must equal the gap below it. Centring halves a difference, so the two
    // are compared with a small tolerance instead of exactly.
    const double iconBottom = screen.appIcon()->frame().origin.y + screen.appIcon()->frame().size.height;
    const ui::Rect frame = screen.titleLabel()->frame();
    EXPECT_NEAR(frame.origin.y - iconBottom, screen.okButton()->frame().origin.y - (frame.origin.y + frame.size.height), 1e-6);
    EXPECT_EQ(screen.titleLabel()->font().pointSize(), 16);  // variant 1, the first size
    // The button spans the screen less its margin, with its drawn background; the icon stands at
    // its variant's top.
    const double W = screen.view().bounds().size.width, H = screen.view().bounds().size.height;
    // One point of margin at the left, right and bottom: the top is at H - 33.5 and, with a height
    // of 32.5, the bottom edge at H - 1.
    EXPECT_EQ(screen.okButton()->frame(), (ui::Rect{1, H - 32.5 - 1, W - 2, 32.5}));
    EXPECT_TRUE(screen.okButton()->backgroundImage());
    EXPECT_EQ(screen.appIcon()->frame().origin.y, 32.5);
}

class LongLaunchTextTest : public CompanionHandOffScreensTest {
protected:
    std::string englishStrings() override {
        // Eighty copies of a 38-character sentence, 3040 characters, too much for the space at
        // either font size.
        std::string text;
        for (int i = 0; i < 80; ++i) text += "Open the companion app on your phone. ";
        return "<key>LAUNCH_CALVREN</key><string>" + text + "</string>";
    }
};

// Nothing fits: the last try (the smaller size) stays in place, once, centred on the space.
TEST_F(LongLaunchTextTest, ALineThatNeverFitsKeepsTheLastTry) {
    ASSERT_NO_FATAL_FAILURE(onLaunchScreen());
    auto& screen = launchScreen();
    screen.view().layoutIfNeeded();
    EXPECT_EQ(screen.titleLabel()->font().pointSize(), 15);
    std::size_t labels = 0;
    // Counts the text views left in the screen: a first try at size 16 that was not taken out
    // would make it two.
    for (const auto& sub : screen.view().subviews()) labels += dynamic_cast<ui::TextView*>(sub.get()) ? 1 : 0;
    EXPECT_EQ(labels, 1u);
    EXPECT_EQ(screen.titleLabel()->superview(), &screen.view());
    const double iconBottom = screen.appIcon()->frame().origin.y + screen.appIcon()->frame().size.height;
    const double space = screen.okButton()->frame().origin.y - iconBottom;
    const ui::Rect frame = screen.titleLabel()->frame();
    EXPECT_GT(frame.size.height, space);
    // The label is taller than the space, so the offset is negative and the text overlaps icon and
    // button equally. With a space of 60 and a height of 100 it starts 20 above the icon's bottom.
    EXPECT_NEAR(frame.origin.y, iconBottom + (space - frame.size.height) / 2, 1e-6);
}

TEST_F(CompanionHandOffScreensTest, TheWhereIsIconAndDoneButtonFollowTheVariantAndDirection) {
    struct Case {
        unsigned variant;
        bool rightToLeft;
    };
    // The bundle has to exist before images are added to it, and both before a pane loads and
    // looks its icon up.
    installAppBundle();
    addBundleImage("ridarAppLaunch-compact@2x", *imageOfSize(51, 41));
    addBundleImage("ridarAppLaunch-k7t2@2x", *imageOfSize(60, 50));
    for (const Case c : {Case{0, false}, Case{0, true}, Case{2, false}, Case{2, true}}) {
        SCOPED_TRACE(::testing::Message() << "variant " << c.variant << (c.rightToLeft ? " rtl" : " ltr"));
        // Variant and direction are set before the pane is made, because it is loaded and laid out
        // under the settings of that moment.
        useVariant(c.variant);
        ui::setRightToLeftLayoutForTesting(c.rightToLeft);
        auto pane = loadedPane();
        const double W = pane->view().bounds().size.width;
        const ui::Size icon = pane->appIcon()->frame().size;
        if (c.variant == 0) {
            // 80 % on whole pixels (scale 2).
            EXPECT_EQ(icon.width, std::floor(51 * 0.8 * 2) / 2);
            // The height 41 gives 32.8 points or 65.6 pixels, cut to 65, so 32.5 points; the width
            // 51 gives 81.6 pixels, cut to 81, so 40.5 points.
            EXPECT_EQ(icon.height, std::floor(41 * 0.8 * 2) / 2);
        } else {
            EXPECT_EQ(icon, (ui::Size{60, 50}));
        }
        const ui::Rect done = pane->cancelButton()->frame();
        // The extra inset counts from variant 2 on. It is used once from the top and twice from
        // the side.
        const double e = c.variant >= 2 ? OYScreenVariantExtraInset() : 0;
        // Mirrored for right-to-left: the button's right edge then stands 2 * e from the right, as
        // its left edge does from the left otherwise.
        EXPECT_EQ(done.origin.x, c.rightToLeft ? W - done.size.width - 2 * e : 2 * e);
        EXPECT_EQ(done.origin.y, e);
        EXPECT_EQ(pane->appIcon()->frame().origin.y, done.origin.y + done.size.height + 5);
        // The inset enters the scrollable height once, not at both ends.
        EXPECT_EQ(pane->contentScrollView()->contentSize().height,
                  done.size.height + 5 + icon.height + 15 + pane->titleLabel()->frame().size.height + e);
    }
}

}  // namespace
}  // namespace tiklowelko
