#include <gtest/gtest.h>

#include "daemons/Occurrel/test/OccurrelTestSupport.h"
#include "platform/device/Device.h"
#include "platform/motion/MotionActivityManager.h"

namespace occurrel::testing {
namespace {

using platform::testkit::waitUntil;

class MotionEventDispatcherTest : public OccurrelFixture {
protected:
    void SetUp() override {
        OccurrelFixture::SetUp();
        installBundle(std::string(BUNDLES_DIR) + "/MotionEventDispatcher.plugin", "MotionEventDispatcher");
    }

    common::Value dispatched(platform::device::Device& device, const std::string& path) {
        auto found = device.matchServices(platform::device::ServiceMatch::byPath(path));
        if (!found || found->empty()) return {};
        const common::Value* value = (*found)[0].find("Properties")->find("MotionActivityDispatch");
        return value ? *value : common::Value();
    }
};

TEST_F(MotionEventDispatcherTest, AConfidentUpdateReachesTheInterestedServiceAndAnInvalidOneDoesNot) {
    startLauncher();
    auto device = platform::device::Device::connect();
    auto interested = device->addService("/", "motion-client", "TestHIDService", {{"MotionActivityInterested", true}});
    auto other = device->addService("/", "other", "TestHIDService", {});
    ASSERT_TRUE(interested && other);
    ASSERT_TRUE(logShows("MotionEventDispatcher: Initialized successfully")) << launcherLog();
    // Published before or after the dispatcher looked: either way it joins.
    ASSERT_TRUE(logShows("MotionEventDispatcher: Service added")) << launcherLog();

    platform::motion::MotionActivity activity;
    activity.automotive = true;
    activity.startDate = common::Date{780000000};
    activity.confidence = 2;
    ASSERT_TRUE(platform::motion::MotionSimulator::postActivity(activity));
    ASSERT_TRUE(waitUntil([&] { return !dispatched(*device, *interested).isNull(); })) << launcherLog();
    common::Value value = dispatched(*device, *interested);
    EXPECT_EQ(value.find("confidence")->asInt64(), 2);
    EXPECT_EQ(value.find("automotive")->asBool(), true);
    EXPECT_EQ(value.find("startDate")->asDate(), common::Date{780000000});
    EXPECT_TRUE(dispatched(*device, *other).isNull());

    activity.confidence = 5;
    activity.startDate = common::Date{780000100};
    ASSERT_TRUE(platform::motion::MotionSimulator::postActivity(activity));
    ASSERT_TRUE(logShows("MotionEventDispatcher: Invalid confidence value 5")) << launcherLog();
    EXPECT_EQ(dispatched(*device, *interested), value);
}

}  // namespace
}  // namespace occurrel::testing
