// The shell services in a process the shell did not launch: recorded here, pressed by hand.
#include <atomic>

#include <gmock/gmock.h>

#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/shell/ShellServices.h"

namespace platform::shell {
namespace {

// The presses and assertions are recorded for the process and not for one test, and the tests
// below compare exact counts, so each test clears the record when it ends.
class ShellServicesTest : public device::testing::InProcessDeviceTest {
protected:
    void TearDown() override {
        testing::resetForTesting();
        InProcessDeviceTest::TearDown();
    }
};

TEST_F(ShellServicesTest, PressesReachTheLatestListenerOffTheMainThreadOrTheSystem) {
    // Atomic because the handler writes on another thread while the test reads.
    std::atomic<int> heard{0};
    // Starts as true so that the check below passes only if the handler really ran and stored
    // false.
    std::atomic<bool> onMain{true};
    auto listener = startListeningForButtonEvents(1, 2, [&] {
        // Stored before the count goes up: once the wait below sees 1, this value is already in
        // place.
        onMain = platform::detail::isMainThread();
        ++heard;
    });
    ASSERT_TRUE(listener);
    EXPECT_TRUE(testing::pressButtonForTesting(1, 2));
    ASSERT_TRUE(device::testing::waitUntil([&] { return heard == 1; }));
    EXPECT_FALSE(onMain);
    EXPECT_FALSE(testing::pressButtonForTesting(2, 3));  // nobody listens: the system has it
    stopListeningForButtonEvents(listener);
    EXPECT_FALSE(testing::pressButtonForTesting(1, 2));
    const common::Value state = testing::shellStateForTesting();
    const common::Array& presses = *state.find("Presses")->array();
    // The press nobody heard and the one after the listener stopped are recorded too, next to the
    // one that was heard.
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[0].boolAt("ReachedSystem"), false);
    EXPECT_EQ(presses[1].boolAt("ReachedSystem"), true);
}

TEST_F(ShellServicesTest, BacklightAssertionsAreHeldUntilTheirTimeOutBlockRuns) {
    VirtualTime time;
    int expired = 0;
    auto assertion = Assertion::backlight("Setup Welko is in progress", kMainDisplayBacklight, true, true, 2,
                                          [&] { ++expired; });
    auto brightness = Assertion::minimumBrightness(kMinimumBrightnessNits, kMainDisplayBacklight);
    auto suppression = Assertion::alertSuppression({"com.tamsor.mirrel.shutdown"});
    auto held = [] { return testing::shellStateForTesting().find("Assertions")->dictionary()->size(); };
    EXPECT_EQ(held(), 3u);
    // 1900 ms falls short of the 2 second time-out; 200 ms more makes 2100 ms, past it.
    time.advance(std::chrono::milliseconds(1900));
    EXPECT_EQ(expired, 0);
    time.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(expired, 1);
    // The expired assertion has left the list although `assertion` still points to its object,
    // which leaves brightness and suppression.
    EXPECT_EQ(held(), 2u);
    // Dropping the only reference releases the assertion, so the count falls from 2 to 1.
    brightness.reset();
    EXPECT_EQ(held(), 1u);
}

TEST_F(ShellServicesTest, OrientationDismissalAndPowerOffAreRecorded) {
    DeviceOrientation::shared().setInverted(true, true);
    EXPECT_TRUE(DeviceOrientation::shared().isInverted());
    dismissSetupWithImageData({0x89, 'P', 'N', 'G'});
    restartForLanguageChange();
    shutDown();
    const common::Value state = testing::shellStateForTesting();
    EXPECT_EQ(state.find("Orientation")->boolAt("Inverted"), true);
    EXPECT_EQ(*state.find("Dismissals")->array()->front().data(), (common::Bytes{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(state.find("Restarts")->array()->size(), 1u);
    // Powering off is looked up on the simulated device, not in the shell's state.
    auto requests = device_->powerChangeRequests();
    ASSERT_TRUE(requests);
    ASSERT_EQ(requests->size(), 1u);
    EXPECT_EQ(*requests->front().stringAt("Kind"), "Shutdown");
}

}  // namespace
}  // namespace platform::shell
