/*
 * Exercises the main run loop from the process's initial thread: block order, stopping, nesting,
 * timers and virtual time. The tests share one loop and one main queue, so each must run the
 * blocks it queued and use up its stops; leftovers would reach the next test with references to
 * dead locals. Where Stopped is expected, the 10s limit is only a ceiling, since stop() ends the
 * wait early.
 */
#include "platform/dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/VirtualTime.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Tests run on the process's initial thread, which owns the main queue.
TEST(RunLoopTest, RunForDrainsTheMainQueueOnTheMainThreadThenTimesOut) {
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> order;
    bool onMainThread = true;
    for (int i = 0; i < 100; ++i)
        RunLoop::main().perform([&, i] {
            order.push_back(i);
            onMainThread = onMainThread && std::this_thread::get_id() == mainThread && Queue::main().isCurrent();
        });
    // Nothing here calls stop(), so the loop has to stay on after the last block and end by the
    // clock.
    EXPECT_EQ(RunLoop::main().runFor(20ms), RunLoop::Outcome::TimedOut);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(onMainThread);
}

TEST(RunLoopTest, StopFromAnotherThreadEndsRun) {
    // The stop may land before run() begins; it is then kept and ends that run at once, so either
    // order passes.
    Queue::global().async([] { RunLoop::main().stop(); });
    RunLoop::main().run();  // returns, or the test times out
}

TEST(RunLoopTest, StopInsideABlockReturnsAfterItAndKeepsTheRest) {
    std::vector<int> ran;
    Queue::main().async([&] {
        ran.push_back(1);
        RunLoop::main().stop();
    });
    Queue::main().async([&] { ran.push_back(2); });
    EXPECT_EQ(RunLoop::main().runFor(10s), RunLoop::Outcome::Stopped);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    // A second run picks up the block the stop left queued, while `ran` still exists.
    EXPECT_EQ(RunLoop::main().runFor(10ms), RunLoop::Outcome::TimedOut);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(RunLoopTest, SyncOntoTheMainQueueFromAWorkerRunsOnTheMainThread) {
    std::thread::id ranOn;
    Queue::global().async([&] {
        // sync() holds the worker until the block has run, so `ranOn` is written before the stop
        // that lets the main thread read it.
        Queue::main().sync([&] { ranOn = std::this_thread::get_id(); });
        RunLoop::main().stop();
    });
    RunLoop::main().run();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(RunLoopTest, RepeatingRunLoopTimerFiresUntilStopped) {
    int firings = 0;
    Timer timer = RunLoop::main().addTimer(2ms, Repeat::Repeating, [&] {
        // The loop returns right after the third firing, so a fourth cannot raise the count.
        if (++firings == 3) RunLoop::main().stop();
    });
    EXPECT_EQ(RunLoop::main().runFor(10s), RunLoop::Outcome::Stopped);
    EXPECT_EQ(firings, 3);
}

TEST(RunLoopTest, ARunLoopNestedInAMainQueueBlockRunsTheBlocksQueuedBehindIt) {
    std::vector<std::string> steps;
    Queue::main().async([&] {
        steps.push_back("outer begins");
        Queue::main().async([&] { steps.push_back("queued inside"); });
        EXPECT_EQ(RunLoop::main().runFor(20ms), RunLoop::Outcome::TimedOut);
        steps.push_back("outer ends");
        // The nested runFor() has already returned, so this stop goes to the outer loop.
        RunLoop::main().stop();
    });
    // Queued before the outer block starts running, hence ahead of "queued inside".
    Queue::main().async([&] { steps.push_back("queued behind"); });
    EXPECT_EQ(RunLoop::main().runFor(10s), RunLoop::Outcome::Stopped);
    EXPECT_EQ(steps, (std::vector<std::string>{"outer begins", "queued behind", "queued inside", "outer ends"}));
}

TEST(RunLoopTest, RunForOnVirtualTimeRunsWhatFallsDueWithoutWaiting) {
    VirtualTime time;
    int firings = 0;
    Timer timer = RunLoop::main().addTimer(1min, Repeat::Repeating, [&] { ++firings; });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunLoop::main().runFor(1h), RunLoop::Outcome::TimedOut);
    // One hour holds 60 one-minute firings; the last falls due exactly at the end of the interval
    // and still counts.
    EXPECT_EQ(firings, 60);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(RunLoopTest, VirtualRunUntilIdleDrainsWorkBouncingBetweenQueues) {
    VirtualTime time;
    Queue worker = Queue::serial("test.worker");
    std::vector<int> steps;
    Queue::main().async([&] {
        steps.push_back(1);
        // The main queue is empty while the worker holds the next step, so idleness has to cover
        // both queues.
        worker.async([&] { Queue::main().async([&] { steps.push_back(2); }); });
    });
    time.runUntilIdle();
    EXPECT_EQ(steps, (std::vector<int>{1, 2}));
}

TEST(RunLoopDeathTest, SyncOntoTheMainQueueFromTheMainThreadCrashes) {
    EXPECT_DEATH(Queue::main().sync([] {}), "would deadlock");
}

}  // namespace
}  // namespace platform
