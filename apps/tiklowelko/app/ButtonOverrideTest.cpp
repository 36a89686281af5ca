// The button override against the shell's in-process record, and the crown's side.
#include "apps/tiklowelko/app/ButtonOverride.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/log/Capture.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/shell/ShellServices.h"

namespace tiklowelko {
namespace {

using ::testing::ElementsAre;
namespace shell = platform::shell;

class ButtonOverrideTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        shell::testing::resetForTesting();
        observation_ = platform::NotificationCenter::defaultCenter().addObserver(
            "", nullptr, std::nullopt, [this](const platform::Notification& n) {
                // The rfind with position 0 is a prefix test. Other notifications on the default
                // centre stay out, so the tests can compare the whole list.
                if (n.name.rfind("OY", 0) == 0 && n.name.find("EventNotification") != std::string::npos) heard_.push_back(n.name);
            });
    }
    // The observation goes first because its callback captures this fixture. The listeners are
    // stopped before the shell's record is reset, and 0x3f covers all six bits, whichever the test
    // left on, as empty slots are skipped.
    void TearDown() override {
        observation_.remove();
        controller_.stopOverridingEventTypes(0x3f);
        shell::testing::resetForTesting();
        SetupAppTest::TearDown();
    }
    std::size_t tokens() const {
        std::size_t held = 0;
        // Each comparison adds 0 or 1, so the sum is the number of filled slots.
        for (std::size_t bit = 0; bit < OYButtonEventOverrideController::kEventTypes; ++bit) held += controller_.token(bit) != nullptr;
        return held;
    }
    // Presses and waits for the main queue's turn; whether the app heard it.
    bool press(int button, int gesture) {
        // The shell's answer is taken before draining. The listener only queues the post on the
        // main queue, so without the drain heard_ would lag behind the press.
        const bool heard = shell::testing::pressButtonForTesting(button, gesture);
        drain();
        return heard;
    }

    // Each test has its own controller instead of the shared one, so no token carries over from
    // one test to the next.
    OYButtonEventOverrideController controller_;
    platform::NotificationCenter::Observation observation_;
    std::vector<std::string> heard_;
};

TEST_F(ButtonOverrideTest, EachOverriddenPressBecomesItsNotificationOnTheMainQueue) {
    controller_.beginOverridingEventTypes(kAllButSideButtonHeld);
    // Kept to compare after the second begin call: the same pointer shows that the slot was
    // skipped, not refilled. A count of five alone could not tell the two apart.
    const auto first = controller_.token(0);
    controller_.beginOverridingEventTypes(kAllButSideButtonHeld);
    EXPECT_EQ(tokens(), 5u);
    EXPECT_EQ(controller_.token(0), first);  // no second registration
    // 0x1f sets bits 0 to 4, which leaves bit 5, the side button's hold, without a token.
    EXPECT_EQ(controller_.token(5), nullptr);

    common::log::Capture capture;
    // These are the first five rows of the event table in bit order, so the notifications must
    // arrive in that order too.
    const std::vector<std::pair<int, int>> presses = {{1, 2}, {1, 3}, {1, 0}, {2, 2}, {2, 3}};
    for (const auto& [button, gesture] : presses) EXPECT_TRUE(press(button, gesture)) << button << "/" << gesture;
    EXPECT_FALSE(press(2, 6));  // not overridden: the system has it
    EXPECT_THAT(heard_, ElementsAre(OYCrownButtonTappedEventNotification, OYCrownButtonDoubleTappedEventNotification,
                                    OYCrownButtonHeldEventNotification, OYSideButtonTappedEventNotification,
                                    OYSideButtonButtonDoubleTappedEventNotification));
    EXPECT_TRUE(capture.contains("User Held Crown Button"));
    EXPECT_TRUE(capture.contains("User Double-Tapped Pill Button"));
}

TEST_F(ButtonOverrideTest, StoppingGivesThePressesBackAndAnAbsentTokenIsLeftAlone) {
    controller_.stopOverridingEventTypes(kSideButtonHeld);  // nothing to stop
    // 0x1f with 0x20 gives 0x3f, so all six slots fill.
    controller_.beginOverridingEventTypes(kAllButSideButtonHeld | kSideButtonHeld);
    EXPECT_EQ(tokens(), 6u);
    controller_.stopOverridingEventTypes(kCrownHeld);
    EXPECT_EQ(controller_.token(2), nullptr);
    // This press adds nothing to heard_. The final list therefore has two entries for three
    // presses: the side button's hold, then the crown's hold once it is overridden again.
    EXPECT_FALSE(press(1, 0));
    EXPECT_TRUE(press(2, 6));
    controller_.beginOverridingEventTypes(kCrownHeld);
    EXPECT_TRUE(press(1, 0));
    EXPECT_THAT(heard_, ElementsAre(OYSideButtonButtonHeldEventNotification, OYCrownButtonHeldEventNotification));
}

TEST_F(ButtonOverrideTest, TheCrownsSideSetsTheShellsOrientation) {
    auto& orientation = OYSetupOrientationController::sharedOrientationController();
    orientation.setCrownOrientationRight(false);
    auto state = shell::testing::shellStateForTesting();
    EXPECT_EQ(state.find("Orientation")->boolAt("Inverted"), true);
    EXPECT_EQ(state.find("Orientation")->boolAt("Animated"), true);
    orientation.clearOrientation();
    state = shell::testing::shellStateForTesting();
    EXPECT_EQ(state.find("Orientation")->boolAt("Inverted"), false);
    EXPECT_EQ(state.find("Orientation")->boolAt("Animated"), false);
    // The setter stores 30, but the getter does not read that field and still answers 2.
    orientation.setInterfaceOrientationMask(30);
    EXPECT_EQ(orientation.interfaceOrientationMask(), 2u);
}

}  // namespace
}  // namespace tiklowelko
