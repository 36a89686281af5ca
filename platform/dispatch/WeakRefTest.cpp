/*
 * Tests the helpers that tie work to a queue: weak references, bound callbacks and the queue
 * checker. Counter plays an owner that is both used and destroyed on its serial queue. A sync() on
 * that queue doubles as a barrier, because it returns only after the blocks posted earlier have
 * run.
 */
#include "platform/dispatch/WeakRef.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/dispatch/BindToQueue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Semaphore.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
// Bounds waits that are expected to succeed, so a passing test does not take this long.
constexpr auto kPatience = 10s;

class Counter {
public:
    explicit Counter(Queue queue) : queue_(std::move(queue)) {}
    void increment() {
        // Makes a block that post() ran on the wrong queue crash the test.
        checker_.assertCurrent();
        ++count_;
    }
    int count() const { return count_; }
    WeakRef<Counter> weak() { return weak_.get(); }

private:
    // Must stay ahead of the checker and the weak factory, whose initializers read it.
    Queue queue_;
    QueueChecker checker_{queue_};
    int count_ = 0;
    WeakFactory<Counter> weak_{this, queue_};
};

TEST(WeakRefTest, PostRunsOnTheOwnersQueueOnlyWhileItLives) {
    Queue queue = Queue::serial("test.owner");
    auto counter = std::make_unique<Counter>(queue);
    WeakRef<Counter> weak = counter->weak();
    weak.post([](Counter& c) { c.increment(); });
    int seen = 0;
    queue.sync([&] { seen = counter->count(); });
    EXPECT_EQ(seen, 1);
    // Destroyed on its queue, as owners are; a later post must not touch it.
    queue.sync([&] { counter.reset(); });
    bool ran = false;
    weak.post([&](Counter&) { ran = true; });
    // Lets the queue get past the posted block, so a false `ran` means it was dropped and not that
    // it is still waiting.
    queue.sync([] {});
    EXPECT_FALSE(ran);
    EXPECT_EQ(weak.get(), nullptr);
}

TEST(BindToQueueTest, BoundCallbacksRunOnTheirQueueWithTheirArguments) {
    Queue queue = Queue::serial("test.bound");
    Semaphore ran;
    std::string got;
    bool onQueue = false;
    auto bound = bindToQueue(queue, common::OnceCallback<void(std::string)>([&](std::string s) {
                                 got = std::move(s);
                                 onQueue = queue.isCurrent();
                                 // Signalled last, so the results above are written before the
                                 // test thread reads them.
                                 ran.signal();
                             }));
    std::move(bound)("hello");
    ASSERT_TRUE(ran.waitFor(kPatience));
    EXPECT_EQ(got, "hello");
    EXPECT_TRUE(onQueue);
}

TEST(BindToQueueTest, ADroppedBoundCompletionCancelsOnItsQueue) {
    Queue queue = Queue::serial("test.bound");
    Semaphore ran;
    bool cancelled = false;
    bool onQueue = false;
    {
        // Nothing calls this completion. Leaving the scope drops it, and the drop itself must
        // deliver a Cancelled error on the queue.
        auto bound = bindToQueue(queue, common::Completion<int>([&](common::Result<int> result) {
                                     cancelled = !result && result.error().is(common::PlatformError::Cancelled);
                                     onQueue = queue.isCurrent();
                                     ran.signal();
                                 }));
    }
    ASSERT_TRUE(ran.waitFor(kPatience));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(onQueue);
}

TEST(QueueCheckerTest, AcceptsTheQueueAndQueuesTargetingIt) {
    Queue owner = Queue::serial("test.owner");
    Queue child = Queue::serialTargeting("test.child", owner);
    child.activate();
    QueueChecker checker(owner);
    bool onOwner = false, onChild = false;
    owner.sync([&] { onOwner = checker.isCurrent(); });
    // The child's blocks run on the owner as their target, so the owner's checker accepts them
    // too.
    child.sync([&] { onChild = checker.isCurrent(); });
    EXPECT_TRUE(onOwner);
    EXPECT_TRUE(onChild);
    // The test's own thread is on neither queue.
    EXPECT_FALSE(checker.isCurrent());
}

TEST(QueueCheckerDeathTest, CrashesOffItsQueueNamingBothQueues) {
    Queue owner = Queue::serial("test.owner");
    Queue other = Queue::serial("test.other");
    QueueChecker checker(owner);
    // The pattern is a regular expression matched against stderr, where crash() prints; the
    // backslashes make the parentheses literal.
    EXPECT_DEATH(other.sync([&] { checker.assertCurrent(); }),
                 "invoked on the wrong queue \\(got:test.other expected:test.owner\\)");
}

}  // namespace
}  // namespace platform
