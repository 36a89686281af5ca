#include "platform/motion/MotionActivityManager.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/device/DeviceTestSupport.h"

namespace platform::motion {
namespace {

using device::testing::drain;
using device::testing::makeRecorder;

class MotionActivityManagerTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
    Queue handlerQueue_ = Queue::serial("test.motion");

    static MotionActivity activity(std::int64_t confidence, bool walking = true) {
        MotionActivity a;
        a.walking = walking;
        a.stationary = !walking;
        a.startDate = common::Date{700000000 + static_cast<double>(confidence)};
        a.confidence = confidence;
        return a;
    }
};

TEST_F(MotionActivityManagerTest, AvailableUntilTheSimulatorSaysOtherwise) {
    EXPECT_TRUE(MotionActivityManager::isActivityAvailable());
    ASSERT_TRUE(MotionSimulator::setActivityAvailable(false));
    EXPECT_FALSE(MotionActivityManager::isActivityAvailable());
    ASSERT_TRUE(MotionSimulator::setActivityAvailable(true));
    EXPECT_TRUE(MotionActivityManager::isActivityAvailable());
}

TEST_F(MotionActivityManagerTest, DeliversEveryLaterUpdateOnceInOrderUntilStopped) {
    ASSERT_TRUE(MotionSimulator::postActivity(activity(9)));  // before the start: not heard
    MotionActivityManager manager;
    auto heard = makeRecorder<common::Value>();
    ASSERT_TRUE(manager.startActivityUpdates(handlerQueue_, [heard](const MotionActivity& a) { heard->add(a.toValue()); }));
    for (std::int64_t confidence : {0, 1, 2}) ASSERT_TRUE(MotionSimulator::postActivity(activity(confidence)));
    ASSERT_TRUE(heard->waitFor(3));
    drain(handlerQueue_);
    EXPECT_EQ(heard->values(), (std::vector<common::Value>{activity(0).toValue(), activity(1).toValue(), activity(2).toValue()}));

    manager.stopActivityUpdates();
    ASSERT_TRUE(MotionSimulator::postActivity(activity(1, false)));
    drain(handlerQueue_);
    EXPECT_EQ(heard->size(), 3u);
}

}  // namespace
}  // namespace platform::motion
