// The inactivity timer: its conditions, its interval, a plausible firing that shuts the device
// down and a firing after a clock jump that re-arms. Time moves in virtual time; the wall clock
// by the device's offset.
#include "apps/tiklowelko/flow/InactivityTimer.h"

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/core/Time.h"
#include "common/log/Capture.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/shell/ShellServices.h"
#include "platform/ui/Application.h"
#include "platform/ui/CurrentDevice.h"
#include "tests/peers/phone/InProcessLink.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;

// Each test begins in the background and unplugged, a state in which the timer may arm, so a test
// only has to change the condition it is about.
class InactivityTimerTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        platform::shell::testing::resetForTesting();
        ui::Application::install(std::make_shared<ui::Application>());
        setState(ui::ShellState::Background);
        ui::CurrentDevice::current().setBatteryMonitoringEnabled(true);  // as the setup controller has it
        setBattery(ui::BatteryState::Unplugged);
        timer_ = std::make_unique<SetupInactivityTimer>([this] { ++screenReleases_; });
    }
    void TearDown() override {
        // The timer goes first, so that none is armed while the clock offset and the battery are
        // put back.
        timer_.reset();
        common::setWallClockOffsetForDevice(0);
        ui::CurrentDevice::current().setBatteryForTesting(std::nullopt);
        ui::CurrentDevice::current().setBatteryMonitoringEnabled(false);
        platform::shell::testing::resetForTesting();
        SetupAppTest::TearDown();
    }
    // The drain runs the work queued by the state change, so the application's state has settled
    // before the test reads it.
    void setState(ui::ShellState state) {
        ui::Application::shared().setShellState(state);
        drain();
    }
    void setBattery(ui::BatteryState state) { ui::CurrentDevice::current().setBatteryForTesting(std::pair{0.4, state}); }
    // A missing request list counts as no shut-down, so tests can compare with zero before
    // anything was requested.
    std::size_t shutdowns() {
        auto requests = device_->powerChangeRequests();
        return requests ? requests->size() : 0;
    }
    // The argument is a step from the present moment, not a point in time: 10799 followed by 1
    // ends at 10800.
    void advanceTo(double seconds) {
        advance(seconds);
        drain();
    }

    std::unique_ptr<SetupInactivityTimer> timer_;
    int screenReleases_ = 0;
};

// Walks up the order of precedence: the default, the test switch over it, then the camera
// identifier over both, which counts only once the build is internal.
TEST_F(InactivityTimerTest, TheIntervalFollowsTheTestSwitchAndTheCameraTestingIdentifier) {
    EXPECT_EQ(SetupInactivityTimer::inactivityInterval(), 10800);
    setAppDefault("OYSetupTestInactivityShutdown", true);
    EXPECT_EQ(SetupInactivityTimer::inactivityInterval(), 30);
    setAppDefault("OYCameraUserTestingID", 7);
    EXPECT_EQ(SetupInactivityTimer::inactivityInterval(), 30);  // not an internal build
    ASSERT_TRUE(device_->setProperties({{"InternalBuild", true}}));
    EXPECT_EQ(SetupInactivityTimer::inactivityInterval(), 43200);
    // Zero counts as no identifier, so the test switch set earlier decides again although the
    // build is still internal.
    setAppDefault("OYCameraUserTestingID", 0);
    EXPECT_EQ(SetupInactivityTimer::inactivityInterval(), 30);
}

TEST_F(InactivityTimerTest, BackgroundedUnpluggedAndUnfinishedTheDeviceShutsDownAfterTheInterval) {
    timer_->checkAndStartInactivityTimer();
    ASSERT_TRUE(timer_->armed());
    EXPECT_EQ(timer_->inactivityTimer()->interval(), 10800);
    EXPECT_EQ(timer_->inactivityTimer()->serviceIdentifier(), kInactivityTimerServiceIdentifier);
    EXPECT_EQ(timer_->inactivityTimer()->waking(), platform::connectiontimers::Waking::WakesSystem);
    const auto started = timer_->inactivityTimerStartDate();
    const auto* first = timer_->inactivityTimer();
    timer_->checkAndStartInactivityTimer();  // keeps the first
    timer_->significantTimeChange();
    EXPECT_EQ(timer_->inactivityTimer(), first);
    EXPECT_EQ(timer_->inactivityTimerStartDate(), started);

    // Stopping one second short shows that the timer does not fire early; the last second then
    // completes the 10800.
    advanceTo(10799);
    EXPECT_EQ(shutdowns(), 0u);
    advanceTo(1);
    EXPECT_EQ(shutdowns(), 1u);
    EXPECT_EQ(screenReleases_, 1);
    EXPECT_FALSE(timer_->armed());
    EXPECT_EQ(timer_->inactivityTimerStartDate(), std::nullopt);
}

TEST_F(InactivityTimerTest, AnyUnmetConditionLeavesItIdle) {
    struct Case {
        const char* why;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"in front", [&] { setState(ui::ShellState::Active); }},
        {"charging", [&] { setBattery(ui::BatteryState::Charging); }},
        {"full", [&] { setBattery(ui::BatteryState::Full); }},
        {"unknown battery", [&] { setBattery(ui::BatteryState::Unknown); }},
        {"finished", [&] { setAppDefault(platform::setupsupport::PSSetupFinishedAllStepsKey, true); }},
    };
    // Every round restores the arming state and then breaks a single condition, so a failure
    // points at the case named in the message. No round is expected to arm, so no timer carries
    // over into the next.
    for (const auto& c : cases) {
        setState(ui::ShellState::Background);
        setBattery(ui::BatteryState::Unplugged);
        setAppDefault(platform::setupsupport::PSSetupFinishedAllStepsKey, false);
        c.arrange();
        timer_->checkAndStartInactivityTimer();
        EXPECT_FALSE(timer_->armed()) << c.why;
    }
}

TEST_F(InactivityTimerTest, TheRegistrysUpdateStateLeavesItIdle) {
    auto link = peers::phone::InProcessLink::start();
    ASSERT_TRUE(link) << link.error().description();
    auto phone = (*link)->connectPhone("com.tamsor.companionsetup.link");
    ASSERT_TRUE(phone) << phone.error().description();
    // State 2 is the only obstacle here: the second check differs from the first just in the state
    // being 4, and it arms.
    ASSERT_TRUE((*phone)->setCompatibilityState(2));
    timer_->checkAndStartInactivityTimer();
    EXPECT_FALSE(timer_->armed());
    ASSERT_TRUE((*phone)->setCompatibilityState(4));
    timer_->checkAndStartInactivityTimer();
    EXPECT_TRUE(timer_->armed());
    timer_->stopInactivityTimer();
}

TEST_F(InactivityTimerTest, PluggingInDisarmsAndUnpluggingArmsAfresh) {
    setAppDefault("OYSetupTestInactivityShutdown", true);
    setBattery(ui::BatteryState::Charging);
    timer_->checkAndStartInactivityTimer();
    EXPECT_FALSE(timer_->armed());
    setBattery(ui::BatteryState::Unplugged);
    timer_->batteryStateDidChange();
    EXPECT_TRUE(timer_->armed());
    // These 20 s belong to a count that must be discarded. Had it gone on, it would have reached
    // 30 after 10 more seconds, well within the 29 that pass quietly after the second unplugging.
    advanceTo(20);
    setBattery(ui::BatteryState::Charging);
    timer_->batteryStateDidChange();
    EXPECT_FALSE(timer_->armed());
    setBattery(ui::BatteryState::Unplugged);
    timer_->batteryStateDidChange();
    advanceTo(29);
    EXPECT_EQ(shutdowns(), 0u);  // counted afresh from the unplugging
    advanceTo(1);
    EXPECT_EQ(shutdowns(), 1u);
}

TEST_F(InactivityTimerTest, AFiringAfterTheClockJumpedReArmsInsteadOfShuttingDown) {
    setAppDefault("OYSetupTestInactivityShutdown", true);
    timer_->checkAndStartInactivityTimer();
    const auto started = timer_->inactivityTimerStartDate();
    common::log::Capture capture;
    // The offset is set after arming, so the start date lies before the jump. At the firing the
    // two are about 90 s apart, above the limit of 60 s for a 30 s interval.
    common::setWallClockOffsetForDevice(90);  // three intervals ahead
    advanceTo(30);
    EXPECT_EQ(shutdowns(), 0u);
    // Only the leading digit is matched, because the elapsed value is measured and need not be
    // exactly 90.
    EXPECT_TRUE(capture.contains("Setup Assistant - Inactivity timer fired but dates were bogus (9"));
    EXPECT_TRUE(capture.contains("instead of ~30). Resetting Timeout."));
    ASSERT_TRUE(timer_->armed());
    // A margin of 80 rather than 90 leaves room for measuring while still proving that the start
    // date was taken again after the jump.
    EXPECT_GT(timer_->inactivityTimerStartDate()->seconds, started->seconds + 80);
    // The new start date already contains the offset, so the difference at this firing falls well
    // under 60 s and the device shuts down.
    advanceTo(30);  // plausible now
    EXPECT_EQ(shutdowns(), 1u);
}

}  // namespace
}  // namespace tiklowelko
