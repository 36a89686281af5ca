/*
 * Runs the monitor with the real device sources over an in-process simulated device. The test
 * changes one condition after another on the device and waits until the monitor shows it, which
 * checks both the subscription and the reading behind each. The steps share one monitor, so
 * earlier conditions stay in force.
 */
#include "DeviceConditionSources.h"

#include <gtest/gtest.h>

#include "platform/device/DeviceTestSupport.h"
#include "platform/device/TelephonyProperties.h"

namespace jobwindow {
namespace {

using platform::device::testing::waitUntil;

// The monitor over the simulated device: each condition reaches it from where the simulator
// keeps it.
class DeviceConditionSourcesTest : public platform::device::testing::InProcessDeviceTest {
protected:
    void SetUp() override {
        InProcessDeviceTest::SetUp();
        queue_.sync([&] {
            monitor_ = BackgroundTaskAgentMonitor::create(
                [this](const double* jump) {
                    // Only clock jumps are kept, so reports for other conditions cannot disturb
                    // the count checked below.
                    if (jump) jumps_.push_back(*jump);
                }, queue_, makeDeviceConditionSources(device_));
        });
        ASSERT_TRUE(monitor_);
    }
    void TearDown() override {
        // Goes before the base class takes down the device its sources observe.
        queue_.sync([&] { monitor_.reset(); });
        InProcessDeviceTest::TearDown();
    }
    // Polls on the monitor's queue, since changes arrive there asynchronously. The condition is a
    // plain function pointer, so it cannot capture anything.
    bool eventually(bool (*holds)(const BackgroundTaskAgentMonitor&)) {
        return waitUntil([&] { return queue_.syncValue([&] { return holds(*monitor_); }); });
    }

    platform::Queue queue_ = platform::Queue::serial("test.monitor");
    std::unique_ptr<BackgroundTaskAgentMonitor> monitor_;
    std::vector<double> jumps_;  // the clock jumps reported; on queue_
};

TEST_F(DeviceConditionSourcesTest, TheMonitorFollowsTheSimulatedDevice) {
    EXPECT_TRUE(eventually([](const auto& m) { return m.primaryLinkQuality() == 2 && !m.primaryLinkIsCellular(); }));

    // A current capacity of 40 out of 80 is a level of 50 percent.
    ASSERT_TRUE(device_->setPowerSource({{"CurrentCapacity", 40}, {"MaxCapacity", 80}, {"ExternalConnected", true}}));
    EXPECT_TRUE(eventually([](const auto& m) { return m.batteryLevel() == 50 && m.isPowerPluggedin(); }));

    ASSERT_TRUE(device_->setProperties({{std::string(platform::device::kCallStatusesProperty), common::Array{4}}}));
    EXPECT_TRUE(eventually([](const auto& m) { return m.isInVoiceCall(); }));

    ASSERT_TRUE(device_->setProperties({{std::string(platform::device::kRegistrationStatusProperty),
                                         std::string(platform::device::kRegistrationStatusRegisteredRoaming)}}));
    EXPECT_TRUE(eventually([](const auto& m) { return m.isRoaming(); }));

    ASSERT_TRUE(device_->setLinkQuality("en0", 30));
    EXPECT_TRUE(eventually([](const auto& m) { return m.pendingNetworkUpdate(); }));

    // Counted before the clock moves, as a jump is reported only while an adjust-time job exists.
    queue_.sync([&] { monitor_->incrementNumAdjustTimeJobs(); });
    ASSERT_TRUE(device_->setTime(120.0, std::nullopt));
    EXPECT_TRUE(waitUntil([&] { return queue_.syncValue([&] { return jumps_.size(); }) == 1; }));
    // The monotonic clock is read in whole seconds, which can shift the measured jump by up to a
    // second, hence the wide tolerance.
    EXPECT_NEAR(queue_.syncValue([&] { return jumps_.front(); }), 120, 2);
    ASSERT_TRUE(device_->setTime(0.0, std::nullopt));

    // The monitor never holds up sleep.
    auto slept = device_->sleep();
    ASSERT_TRUE(slept);
    EXPECT_TRUE(slept->slept);
}

}  // namespace
}  // namespace jobwindow
