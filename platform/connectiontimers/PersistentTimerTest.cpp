/*
 * Checks the one-shot timer against a virtual clock: that it fires once, on its queue, with its
 * own user info, and that stopping it from elsewhere keeps it silent. Each test schedules timers
 * on the handler queue, drains the queue so that they are armed, moves the clock, and reads the
 * list the actions append to.
 */
#include "platform/connectiontimers/PersistentTimer.h"

#include <chrono>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/VirtualTime.h"

namespace platform::connectiontimers {
namespace {

using namespace std::chrono_literals;

class PersistentTimerTest : public device::testing::InProcessDeviceTest {
protected:
    std::unique_ptr<PersistentTimer> make(double interval, const std::string& info) {
        auto timer = std::make_unique<PersistentTimer>(
            interval, "PersistentTimerTest", common::Value(info),
            [this](const common::Value& userInfo) {
                // The list is written on the handler queue and read by the test body, so both
                // sides take the lock.
                std::lock_guard lock(mutex_);
                fired_.push_back(*userInfo.string());
                firedOnHandlerQueue_ = Queue::currentLabel() == "test.handlers";
            },
            device_.get());
        return timer;
    }
    void advance(Duration delta) {
        time_.advance(delta);
        time_.runUntilIdle();
    }
    std::vector<std::string> fired() {
        std::lock_guard lock(mutex_);
        return fired_;
    }

    VirtualTime time_;
    std::mutex mutex_;
    std::vector<std::string> fired_;
    bool firedOnHandlerQueue_ = false;
};

TEST_F(PersistentTimerTest, FiresOnceOnItsQueueWithItsUserInfoAfterTheWholeInterval) {
    auto timer = make(30, "first");
    timer->scheduleInQueue(handlerQueue_);
    // The inner timer is built in a block on the queue, so the queue is drained before the clock
    // moves.
    time_.runUntilIdle();
    EXPECT_TRUE(timer->isValid());
    // 29 of the 30 seconds must leave the action waiting; the one second after that completes the
    // interval.
    advance(29s);
    EXPECT_TRUE(fired().empty());
    advance(1s);
    EXPECT_EQ(fired(), std::vector<std::string>{"first"});
    EXPECT_TRUE(firedOnHandlerQueue_);
    EXPECT_FALSE(timer->isValid());
    advance(120s);
    EXPECT_EQ(fired().size(), 1u);
    timer.reset();  // off its queue
}

TEST_F(PersistentTimerTest, InvalidatedOrDestroyedOffItsQueueItNeverFires) {
    auto early = make(10, "invalidated before it was set up");
    early->scheduleInQueue(handlerQueue_);
    // Nothing drains the queue before this call, unlike for the next two timers, which are armed
    // before they are stopped.
    early->invalidate();
    auto later = make(10, "invalidated while armed");
    later->scheduleInQueue(handlerQueue_);
    time_.runUntilIdle();
    later->invalidate();
    auto dropped = make(10, "destroyed while armed");
    dropped->scheduleInQueue(handlerQueue_);
    time_.runUntilIdle();
    dropped.reset();
    // This timer shows that 60 seconds are enough for a 10 second interval, so the silence of the
    // other three comes from their being stopped.
    auto kept = make(10, "kept");
    kept->scheduleInQueue(handlerQueue_);
    advance(60s);
    EXPECT_EQ(fired(), std::vector<std::string>{"kept"});
    EXPECT_FALSE(early->isValid());
}

TEST_F(PersistentTimerTest, AnIntervalOfZeroFiresAtOnce) {
    auto timer = make(0, "zero");
    timer->scheduleInQueue(handlerQueue_);
    time_.runUntilIdle();
    advance(0s);
    EXPECT_EQ(fired(), std::vector<std::string>{"zero"});
}

}  // namespace
}  // namespace platform::connectiontimers
