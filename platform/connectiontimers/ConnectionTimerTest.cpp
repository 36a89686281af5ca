/*
 * Checks when the connection timer fires, and what it asks of the device, on an in-process device
 * and virtual time. start() makes and schedules a timer on the handler queue; the tests then
 * advance the clock, put the device to sleep or wake it, and read the firing count, the early flag
 * and the wakes the device still holds.
 */
#include "platform/connectiontimers/ConnectionTimer.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/VirtualTime.h"

namespace platform::connectiontimers {
namespace {

using namespace std::chrono_literals;

class ConnectionTimerTest : public device::testing::InProcessDeviceTest {
protected:
    // Made and scheduled on the handler queue, where the timer lives.
    void start(double interval, Waking waking, double earlyFireProportion = 1.0) {
        // The handler reads timer_ when it fires, so timer_ must still hold the timer then. The
        // proportion is set before scheduling, which computes the early-fire point from it.
        handlerQueue_.sync([&] {
            timer_ = std::make_unique<ConnectionTimer>(interval, "ZAD-test", waking, [this] {
                ++fired_;
                firedEarly_ = timer_->firedEarly();
            }, *device_);
            timer_->setMinimumEarlyFireProportion(earlyFireProportion);
            timer_->scheduleInQueue(handlerQueue_);
        });
    }
    void advance(Duration delta) {
        time_.advance(delta);
        time_.runUntilIdle();
    }
    std::vector<device::ScheduledWake> wakes() {
        auto wakes = device_->scheduledWakes();
        EXPECT_TRUE(wakes);
        return wakes ? *wakes : std::vector<device::ScheduledWake>{};
    }
    void sleepDevice() {
        auto slept = device_->sleep();
        ASSERT_TRUE(slept && slept->slept);
    }
    void wakeDevice() {
        ASSERT_TRUE(device_->wake());
        time_.runUntilIdle();
    }
    void TearDown() override {
        // The timer checks its queue when destroyed, so it is reset on the handler queue, and
        // before the base teardown because the device must outlive it.
        handlerQueue_.sync([&] { timer_.reset(); });
        InProcessDeviceTest::TearDown();
    }

    VirtualTime time_;
    std::unique_ptr<ConnectionTimer> timer_;
    // Atomic because the handler writes on the handler queue while the tests read from their own
    // thread.
    std::atomic<int> fired_ = 0;
    std::atomic<bool> firedEarly_ = false;
};

TEST_F(ConnectionTimerTest, AWakingTimerHoldsAWakeUntilItFiresOnce) {
    start(600, Waking::WakesSystem);
    auto requested = wakes();
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0].scheduledBy, "ZAD-test");
    EXPECT_FALSE(requested[0].userVisible);
    EXPECT_NEAR(requested[0].date.seconds, timer_->fireDate()->seconds, 1e-3);

    advance(599s);
    EXPECT_EQ(fired_, 0);
    advance(1s);
    EXPECT_EQ(fired_, 1);
    EXPECT_TRUE(wakes().empty());
    // An hour more shows that the timer does not repeat.
    advance(3600s);
    EXPECT_EQ(fired_, 1);
}

TEST_F(ConnectionTimerTest, InvalidatingDropsTheWakeAndTheFiring) {
    start(60, Waking::WakesSystem);
    handlerQueue_.sync([&] { timer_->invalidate(); });
    EXPECT_TRUE(wakes().empty());
    advance(120s);
    EXPECT_EQ(fired_, 0);
}

// The timer falls due at 60 s, in sleep, and only notes it. The wake at 120 s then fires it, with
// no wake ever requested.
TEST_F(ConnectionTimerTest, ANonWakingTimerDueDuringSleepFiresOnWake) {
    start(60, Waking::NeverWakesSystem);
    EXPECT_TRUE(wakes().empty());
    sleepDevice();
    advance(120s);
    EXPECT_EQ(fired_, 0);
    wakeDevice();
    EXPECT_EQ(fired_, 1);
}

// A timer that fired on a wake for another reason before falling due says so; one that fell due does not.
TEST_F(ConnectionTimerTest, AWakeForAnotherReasonFiresAWakingTimerOnlyPastItsEarlyFirePoint) {
    struct Case {
        const char* what;
        Duration wokenAfter;
        int firedOnWake;
    } cases[] = {
        {"woken before 45% of the interval", 1600s, 0},
        {"woken after 45% of the interval", 1700s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fired_ = 0;
        // The early-fire point is 3600 * 0.45 = 1620 s, so the two cases wake the device 20 s
        // before it and 80 s after it.
        start(3600, Waking::WakesSystem, 0.45);
        sleepDevice();
        advance(c.wokenAfter);
        EXPECT_EQ(fired_, 0);
        wakeDevice();
        EXPECT_EQ(fired_, c.firedOnWake);
        EXPECT_EQ(firedEarly_, c.firedOnWake == 1);
        // Carries both cases past the due time of 3600 s. The first fires only now, and not early;
        // the second must not fire again.
        advance(3600s);
        EXPECT_EQ(fired_, 1);
        EXPECT_EQ(firedEarly_, c.firedOnWake == 1);
        handlerQueue_.sync([&] { timer_.reset(); });
    }
}

}  // namespace
}  // namespace platform::connectiontimers
