#include "MotionEventDispatcher.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "daemons/Occurrel/test/FakeEventHost.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/motion/MotionActivityManager.h"

extern "C" void MotionEventDispatcherInit(event_module* module);

namespace {

using platform::device::testing::drain;
using platform::device::testing::waitUntil;
using platform::motion::MotionActivity;
using platform::motion::MotionSimulator;

class MotionEventDispatcherTest : public platform::device::testing::InProcessDeviceTest {
protected:
    void TearDown() override {
        if (dispatcher_) {
            settle();
            dispatchQueue_.sync([&] { dispatcher_.reset(); });
        }
        InProcessDeviceTest::TearDown();
    }

    void start() {
        dispatcher_ = std::make_unique<MotionEventDispatcher>(*device_);
        bool started = false;
        dispatchQueue_.sync([&] { started = dispatcher_->startListeningWithDispatchQueue(dispatchQueue_); });
        ASSERT_TRUE(started);
    }
    std::string addService(const std::string& name, common::Dictionary properties) {
        auto path = device_->addService("/", name, "TestHIDService", std::move(properties));
        EXPECT_TRUE(path);
        return path.value_or("");
    }
    common::Value dispatched(const std::string& path) {
        auto found = device_->matchServices(platform::device::ServiceMatch::byPath(path));
        if (!found || found->empty()) return {};
        const common::Value* value = (*found)[0].find("Properties")->find("MotionActivityDispatch");
        return value ? *value : common::Value();
    }
    void post(const MotionActivity& activity) { ASSERT_TRUE(MotionSimulator::postActivity(activity)); }
    // Every notification, update and hop queued so far has run.
    void settle() {
        drain(simulatorQueue_);
        for (int i = 0; i < 3; ++i) drain(dispatchQueue_);
    }
    static MotionActivity walking(std::int64_t confidence, double start) {
        MotionActivity activity;
        activity.walking = true;
        activity.startDate = common::Date{start};
        activity.confidence = confidence;
        return activity;
    }

    platform::Queue dispatchQueue_ = platform::Queue::serial("com.tamsor.MotionEventDispatcher.test");
    std::unique_ptr<MotionEventDispatcher> dispatcher_;
    common::log::Capture capture_;
};

TEST_F(MotionEventDispatcherTest, ValidUpdatesReachEveryInterestedServiceAndInvalidOnesNone) {
    const std::string first = addService("first", {{"MotionActivityInterested", true}});
    const std::string second = addService("second", {{"MotionActivityInterested", true}});
    const std::string bystander = addService("bystander", {});
    start();
    post(walking(2, 1000));
    // The services are set one after the other, in no given order.
    ASSERT_TRUE(waitUntil([&] { return !dispatched(first).isNull() && !dispatched(second).isNull(); }));
    const common::Value expected(common::Dictionary{{"stationary", false}, {"walking", true}, {"running", false},
                                                    {"automotive", false}, {"unknown", false},
                                                    {"startDate", common::Date{1000}}, {"confidence", 2}});
    EXPECT_EQ(dispatched(first), expected);
    EXPECT_EQ(dispatched(second), expected);
    EXPECT_TRUE(dispatched(bystander).isNull());

    post(walking(5, 2000));
    ASSERT_TRUE(capture_.waitFor("MotionEventDispatcher: Invalid confidence value 5"));
    settle();
    EXPECT_EQ(dispatched(first), expected);
}

TEST_F(MotionEventDispatcherTest, ServicesJoinWhenTheyMatchAndLeaveWhenRemoved) {
    const std::string leaving = addService("leaving", {{"MotionActivityInterested", true}});
    start();
    const std::string late = addService("late", {{"MotionActivityInterested", true}});
    ASSERT_TRUE(capture_.waitFor("MotionEventDispatcher: Service added"));
    ASSERT_TRUE(device_->removeService(leaving));
    ASSERT_TRUE(capture_.waitFor("MotionEventDispatcher: Service removed"));
    settle();
    post(walking(1, 3000));
    ASSERT_TRUE(waitUntil([&] { return !dispatched(late).isNull(); }));
    EXPECT_EQ(dispatched(late).find("confidence")->asInt64(), 1);
    EXPECT_FALSE(capture_.contains("Couldn't dispatch motion activity"));
}

TEST_F(MotionEventDispatcherTest, UnavailableMotionStartsOnTheLocationDaemonsRegistration) {
    const std::string service = addService("service", {{"MotionActivityInterested", true}});
    ASSERT_TRUE(MotionSimulator::setActivityAvailable(false));
    start();
    EXPECT_TRUE(capture_.contains("MotionEventDispatcher: CFMotion not available"));
    post(walking(2, 1000));
    settle();
    EXPECT_TRUE(dispatched(service).isNull());

    ASSERT_TRUE(MotionSimulator::setActivityAvailable(true));
    device_->notifier().post("com.tamsor.locusd.registration");
    ASSERT_TRUE(capture_.waitFor("MotionEventDispatcher: received notification from locusd"));
    settle();
    post(walking(2, 2000));
    ASSERT_TRUE(waitUntil([&] { return dispatched(service).find("startDate") &&
                                       *dispatched(service).find("startDate") == common::Value(common::Date{2000}); }));

    device_->notifier().post("com.tamsor.locusd.registration");  // already running: nothing changes
    settle();
    post(walking(0, 3000));
    ASSERT_TRUE(waitUntil([&] { return dispatched(service).find("confidence")->asInt64() == 0; }));
}

// Leaves the process-wide dispatcher behind: kept last.
TEST_F(MotionEventDispatcherTest, TheModuleEntryMakesOneDispatcher) {
    event_module* module = occurrel::testing::FakeEventHost::module("com.tamsor.MotionEventDispatcher");
    MotionEventDispatcherInit(module);
    ASSERT_TRUE(capture_.contains("MotionEventDispatcher: Initialized successfully"));
    MotionEventDispatcherInit(module);
    EXPECT_TRUE(capture_.contains("MotionEventDispatcher: Already initialized"));
    EXPECT_EQ(capture_.count({.text = "MotionEventDispatcher: Initialized successfully"}), 1u);
}

}  // namespace
