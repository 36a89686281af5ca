/*
 * Checks the group, the semaphore and the once-only call with real threads and real time. Short
 * timeouts show that something has not happened yet, while the long one only bounds a failing run.
 */
#include "platform/dispatch/Group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch/Once.h"
#include "platform/dispatch/Semaphore.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;

// All 20 blocks stop at the gate, so the count stays at 20 and the notification must hold off.
// After 20 signals the notify block has to read 20; the initial -1 would show that it never stored
// a value.
TEST(GroupTest, NotifyRunsOnceAfterEveryMemberLeft) {
    Group group;
    Queue queue = Queue::concurrent("test.group");
    Semaphore gate;
    std::atomic<int> finished{0};
    for (int i = 0; i < 20; ++i)
        group.async(queue, [&] {
            gate.wait();
            ++finished;
        });
    std::atomic<int> seenAtNotify{-1};
    Semaphore notified;
    // Registered while members are outstanding, so this takes the stored path of notify(), not the
    // immediate one.
    group.notify(Queue::serial("test.notify"), [&] {
        seenAtNotify = finished.load();
        notified.signal();
    });
    EXPECT_FALSE(notified.waitFor(20ms));
    for (int i = 0; i < 20; ++i) gate.signal();
    ASSERT_TRUE(notified.waitFor(kPatience));
    EXPECT_EQ(seenAtNotify.load(), 20);
}

TEST(GroupTest, NotifyOnAnEmptyGroupRunsAtOnce) {
    Group group;
    Semaphore notified;
    group.notify(Queue::global(), [&] { notified.signal(); });
    EXPECT_TRUE(notified.waitFor(kPatience));
}

// The first wait expires with the count at 1. The second may begin before or after the other
// thread leaves, and must succeed either way.
TEST(GroupTest, WaitTimesOutWhileMembersRemainAndSucceedsAfter) {
    Group group;
    group.enter();
    EXPECT_FALSE(group.waitFor(10ms));
    std::thread leaver([&] { group.leave(); });
    EXPECT_TRUE(group.waitFor(kPatience));
    leaver.join();
    group.wait();  // already empty: returns at once
}

// A new group has a count of zero, so the first leave() is already one too many.
TEST(GroupDeathTest, LeavingMoreOftenThanEnteringCrashes) {
    Group group;
    EXPECT_DEATH(group.leave(), "group left more often than entered");
}

// The initial 1 is taken, leaving 0 and a timeout. Two signals then add up to 2, which two
// zero-length waits take and a third finds gone.
TEST(SemaphoreTest, CountsSignalsAndTimesOutWithoutOne) {
    Semaphore semaphore(1);
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_FALSE(semaphore.waitFor(10ms));
    semaphore.signal();
    semaphore.signal();
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_FALSE(semaphore.waitFor(0ms));
}

TEST(OnceTest, RunsOnceAndLaterCallersSeeItsEffects) {
    Once once;
    std::atomic<int> runs{0};
    int value = 0;  // written only by the one run
    std::atomic<bool> sawUnset{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            once.call([&] {
                ++runs;
                std::this_thread::sleep_for(5ms);  // widen the window in which others arrive
                value = 42;
            });
            // The plain int is read without a lock, so call() itself must make the write visible
            // to callers that did not run the block.
            if (value != 42) sawUnset = true;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(sawUnset);
}

}  // namespace
}  // namespace platform
