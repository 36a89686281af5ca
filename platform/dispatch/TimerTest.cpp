/*
 * Tests timers in two groups. The fixture's cases move virtual time by hand, so they can check
 * exact firing times without waiting. The RealTimerTest cases run on the real clocks and wait on a
 * semaphore: a short wait shows that nothing has fired yet, and a ten-second limit bounds what
 * must fire. Some of these also change process-wide clock state, which stays changed for later
 * tests unless the case puts it back.
 */
#include "platform/dispatch/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "common/core/Time.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/VirtualTime.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

class VirtualTimerTest : public ::testing::Test {
protected:
    // Declared before the queue, so virtual time begins before the queue is made and ends after
    // the fixture's handle to it is gone.
    VirtualTime time_;
    Queue queue_ = Queue::serial("test.timers");
};

TEST_F(VirtualTimerTest, AfterFiresWhenTimeReachesItsDeadline) {
    std::vector<int> order;  // touched on queue_ only; read after runUntilIdle
    queue_.after(3s, [&] { order.push_back(3); });
    queue_.after(1s, [&] { order.push_back(1); });
    queue_.after(0s, [&] { order.push_back(0); });
    time_.runUntilIdle();
    time_.advance(0s);
    EXPECT_EQ(order, (std::vector<int>{0}));
    time_.advance(999ms);
    EXPECT_EQ(order, (std::vector<int>{0}));
    // Brings the total from 999 ms to exactly 1 s: a timer whose deadline equals the current time
    // is due.
    time_.advance(1ms);
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    time_.advance(5s);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
}

TEST_F(VirtualTimerTest, WorkScheduledByAFiringRunsWithinTheSameAdvance) {
    std::vector<std::int64_t> firedAt;
    const std::int64_t start = clockNow(Clock::Uptime);
    queue_.after(1s, [&] {
        firedAt.push_back(clockNow(Clock::Uptime) - start);
        // Its delay counts from the tick of the outer firing. advance() stops at each deadline on
        // the way, so this one fires at 2 s and not at 11 s, after the whole advance.
        queue_.after(1s, [&] { firedAt.push_back(clockNow(Clock::Uptime) - start); });
    });
    time_.advance(10s);
    EXPECT_EQ(firedAt, (std::vector<std::int64_t>{1'000'000'000, 2'000'000'000}));
}

TEST_F(VirtualTimerTest, RepeatingTimerCountsFiringsMissedWhileSuspended) {
    std::vector<std::uint64_t> runs;
    // The handler reads `timer` by reference; it has been assigned by then, since virtual time
    // first moves in the advance() below.
    Timer timer = Timer::start(queue_, 1s, Repeat::Repeating, [&] { runs.push_back(timer.firings()); });
    time_.advance(2s);
    EXPECT_EQ(runs, (std::vector<std::uint64_t>{1, 1}));
    timer.suspend();
    // Three intervals pass while suspended. They merge into a single handler run after resume(),
    // which reports 3.
    time_.advance(3s);
    timer.resume();
    time_.runUntilIdle();
    EXPECT_EQ(runs, (std::vector<std::uint64_t>{1, 1, 3}));
    timer.cancel();
    time_.advance(5s);
    EXPECT_EQ(runs.size(), 3u);
}

TEST_F(VirtualTimerTest, OneShotTimerFiresOnceAndCanBeRescheduled) {
    int runs = 0;
    Timer timer(queue_);
    timer.setHandler([&] { ++runs; });
    timer.schedule(Deadline::after(1s), Duration::zero());
    timer.activate();
    time_.advance(5s);
    EXPECT_EQ(runs, 1);
    // A one-shot that has fired is still active, so scheduling alone arms it again.
    timer.schedule(Deadline::after(1s), Duration::zero());
    time_.advance(500ms);
    timer.schedule(Deadline::after(1s), Duration::zero());  // replaces the pending firing
    // The replaced firing was due 500 ms into this step and must not happen. The new one is due 1
    // s after the second schedule(), so 900 ms is still too early and the next 100 ms reaches it.
    time_.advance(900ms);
    EXPECT_EQ(runs, 1);
    time_.advance(100ms);
    EXPECT_EQ(runs, 2);
}

TEST_F(VirtualTimerTest, UptimeStopsWhileAsleepButContinuousAndWallRunOn) {
    struct Fired {
        bool uptime = false, continuous = false, wall = false;
    } fired;
    Timer uptime = Timer::start(queue_, 10s, Repeat::Once, [&] { fired.uptime = true; }, Clock::Uptime);
    Timer continuous = Timer::start(queue_, 10s, Repeat::Once, [&] { fired.continuous = true; }, Clock::Continuous);
    Timer wall = Timer::start(queue_, 10s, Repeat::Once, [&] { fired.wall = true; }, Clock::Wall);
    time_.advance(5s);
    setDeviceAsleep(true);
    const std::int64_t uptimeAtSleep = clockNow(Clock::Uptime);
    // Continuous and wall time have now run 25 s, past their 10 s deadlines, while uptime stands
    // at 5 s. The uptime timer therefore needs five more seconds awake: four are not enough and
    // the fifth fires it.
    time_.advance(20s);
    EXPECT_EQ(clockNow(Clock::Uptime), uptimeAtSleep);
    EXPECT_FALSE(fired.uptime);
    EXPECT_TRUE(fired.continuous);
    EXPECT_TRUE(fired.wall);
    setDeviceAsleep(false);
    time_.advance(4s);
    EXPECT_FALSE(fired.uptime);
    time_.advance(1s);
    EXPECT_TRUE(fired.uptime);
}

TEST_F(VirtualTimerTest, WallTimerFollowsAClockChange) {
    bool fired = false;
    const double nowUnix = clockNow(Clock::Wall) / 1e9;
    queue_.afterDeadline(Deadline::at(common::dateFromUnix(nowUnix + 3600)), [&] { fired = true; });
    time_.advance(1s);
    EXPECT_FALSE(fired);
    time_.setWallClock(common::dateFromUnix(nowUnix + 7200));  // the user moved the clock forward
    // No time needs to pass: the deadline one hour ahead already lies behind the new wall time,
    // two hours ahead, and advance() fires whatever is due.
    time_.advance(0s);
    EXPECT_TRUE(fired);
}

TEST_F(VirtualTimerTest, DistantFutureNeverFires) {
    bool fired = false;
    queue_.afterDeadline(Deadline::distantFuture(), [&] { fired = true; });
    // False means that no timer counts as armed, so the distant future is not a moment that time
    // can jump to.
    EXPECT_FALSE(time_.advanceToNextTimer());
    EXPECT_FALSE(fired);
}

// Real clocks: short deadlines and wide tolerance, only to prove each clock's timerfd path.
TEST(RealTimerTest, EachClockFiresNoEarlierThanItsDeadline) {
    for (Clock clock : {Clock::Wall, Clock::Uptime, Clock::Continuous}) {
        SCOPED_TRACE(static_cast<int>(clock));
        Semaphore fired;
        std::atomic<std::int64_t> firedAt{0};
        const Deadline deadline = Deadline::after(20ms, clock);
        Timer timer(Queue::serial("test.real"), clock);
        timer.setHandler([&] {
            // Stored before the signal, so the value is there once the test's wait returns.
            firedAt = clockNow(clock);
            fired.signal();
        });
        timer.schedule(deadline, Duration::zero(), 1ms);
        timer.activate();
        ASSERT_TRUE(fired.waitFor(10s));
        // Only the lower bound is checked, since a busy machine may run the handler much later
        // than the deadline.
        EXPECT_GE(firedAt.load(), deadline.nanos);
    }
}

TEST(RealTimerTest, WallTimerFollowsTheDeviceClockOffset) {
    Semaphore fired;
    Queue queue = Queue::serial("test.wall");
    const double nowUnix = clockNow(Clock::Wall) / 1e9;
    queue.afterDeadline(Deadline::at(common::dateFromUnix(nowUnix + 3600)), [&] { fired.signal(); });
    EXPECT_FALSE(fired.waitFor(10ms));
    // Puts the wall clock two hours ahead, past the deadline one hour away, so the timer becomes
    // due without an hour of waiting.
    common::setWallClockOffsetForDevice(common::wallClockOffset() + 7200);
    noteWallClockChanged();
    EXPECT_TRUE(fired.waitFor(10s));
    // Restores the offset for later tests. The checks above are EXPECT, not ASSERT, so a failure
    // still reaches this line.
    common::setWallClockOffsetForDevice(common::wallClockOffset() - 7200);
}

TEST(RealTimerTest, UptimeTimerWaitsOutADeviceSleep) {
    Semaphore fired;
    Queue queue = Queue::serial("test.sleep");
    setDeviceAsleep(true);
    // If uptime were running, this 1 ms delay would end well within the 30 ms wait below.
    queue.after(1ms, [&] { fired.signal(); });
    EXPECT_FALSE(fired.waitFor(30ms));  // uptime stands still while asleep
    setDeviceAsleep(false);
    EXPECT_TRUE(fired.waitFor(10s));
}

TEST(RealTimerTest, BootClockTimersFireWhenTheDeviceClocksAdvance) {
    for (Clock clock : {Clock::Uptime, Clock::Continuous}) {
        SCOPED_TRACE(static_cast<int>(clock));
        Semaphore fired;
        Queue queue = Queue::serial("test.advance");
        const Deadline deadline = Deadline::after(1h, clock);
        queue.afterDeadline(deadline, [&] { fired.signal(); });
        EXPECT_FALSE(fired.waitFor(10ms));
        // Starts from the advance in force and adds to it, because an earlier round or test may
        // have moved the clocks and an advance never goes back.
        DeviceClockAdvance advance = deviceClockAdvance();
        (clock == Clock::Uptime ? advance.uptime : advance.continuous) += 1h;
        setDeviceClockAdvance(advance);
        EXPECT_TRUE(fired.waitFor(10s));
        EXPECT_GE(clockNow(clock), deadline.nanos);
    }
}

TEST(RealTimerTest, EachBootClockTakesOnlyItsOwnAdvanceWhichNeverGoesBack) {
    const DeviceClockAdvance before = deviceClockAdvance();
    const std::int64_t uptime = clockNow(Clock::Uptime);
    const std::int64_t continuous = clockNow(Clock::Continuous);
    // The continuous advance comes first in this initializer. The two amounts differ so that
    // swapped or shared advances would fail the checks below.
    setDeviceClockAdvance({before.continuous + 2h, before.uptime + 1h});
    const std::int64_t hour = std::chrono::nanoseconds(1h).count();
    // The tolerance of 1e9 ns, one second, covers the real time that passes between the two
    // readings.
    EXPECT_NEAR(static_cast<double>(clockNow(Clock::Uptime) - uptime), static_cast<double>(hour), 1e9);
    EXPECT_NEAR(static_cast<double>(clockNow(Clock::Continuous) - continuous), static_cast<double>(2 * hour), 1e9);
    // Asks for smaller advances than those in force; both must keep their larger values.
    setDeviceClockAdvance(before);
    EXPECT_EQ(deviceClockAdvance().continuous, before.continuous + 2h);
    EXPECT_EQ(deviceClockAdvance().uptime, before.uptime + 1h);
}

TEST(RealTimerTest, LeewayLetsNearbyTimersShareAWakeUp) {
    Queue queue = Queue::serial("test.leeway");
    Semaphore fired;
    std::atomic<std::int64_t> first{0}, second{0};
    const Deadline early = Deadline::after(20ms);
    // 5 ms after `early`, which falls inside the window from 20 ms to 70 ms that a's leeway
    // allows.
    const Deadline late = {Clock::Uptime, early.nanos + 5'000'000};
    Timer a(queue), b(queue);
    a.setHandler([&] {
        first = clockNow(Clock::Uptime);
        fired.signal();
    });
    b.setHandler([&] {
        second = clockNow(Clock::Uptime);
        fired.signal();
    });
    a.schedule(early, Duration::zero(), 50ms);  // may wait for b's deadline
    // With no leeway, b must be woken for at 25 ms. That is the earliest of the two latest times
    // (25 and 70 ms), and a is already due by then.
    b.schedule(late, Duration::zero());
    a.activate();
    b.activate();
    // Both handlers signal the same semaphore, so two waits are needed before both times can be
    // read.
    ASSERT_TRUE(fired.waitFor(10s));
    ASSERT_TRUE(fired.waitFor(10s));
    EXPECT_GE(first.load(), late.nanos);  // a waited within its leeway and went with b
    EXPECT_GE(second.load(), late.nanos);
}

}  // namespace
}  // namespace platform
