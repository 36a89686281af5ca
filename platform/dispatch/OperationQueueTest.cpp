/*
 * Checks how an operation queue limits concurrency, cancels, waits, and treats operations that
 * finish on their own. Blocks signal `started` and then park on `release`, so each test inspects
 * the queue at a known moment instead of sleeping. ScriptedOperation stands for work that outlives
 * its start(): it is finished only when the test calls complete(), or at once if it was cancelled
 * first. Tests release the parked blocks and drain the queue before returning, because the blocks
 * capture locals by reference.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Semaphore.h"

namespace platform {
namespace {

TEST(OperationQueueTest, RunsAtMostTheLimitAtOnceAndWaitsForAll) {
    OperationQueue queue("test.operations", 2);
    Semaphore release, started;
    std::atomic<int> running{0}, most{0}, completions{0};
    for (int i = 0; i < 6; ++i)
        queue.addOperation(
            [&] {
                // Raises `most` to `now` without a lock. A failed exchange reloads `seen`, so with
                // now = 2 the loop stores 2 over 1, or stops once another thread has stored 2.
                const int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                started.signal();
                release.wait();
                --running;
            },
            [&] { ++completions; });
    // Two signals mean two blocks are parked at the same time. None can finish before `release` is
    // signalled, so the count of 6 below is exact.
    started.wait();
    started.wait();
    EXPECT_EQ(queue.operationCount(), 6u);
    for (int i = 0; i < 6; ++i) release.signal();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(completions.load(), 6);
    EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueueTest, CancellingDropsWaitingWorkButRunsEveryCompletion) {
    OperationQueue queue("test.cancel", 1);
    Semaphore release, started;
    std::atomic<int> worked{0}, completed{0};
    auto first = queue.addOperation(
        [&] {
            started.signal();
            release.wait();
            ++worked;
        },
        [&] { ++completed; });
    // The first operation must be running before the cancel, or it would be dropped with the
    // others.
    started.wait();
    std::vector<OperationQueue::OperationRef> dropped;
    for (int i = 0; i < 3; ++i) dropped.push_back(queue.addOperation([&] { ++worked; }, [&] { ++completed; }));
    queue.cancelAllOperations();
    // `first` is still parked, so all three completions belong to dropped operations; its own
    // makes 4 later.
    EXPECT_EQ(completed.load(), 3);  // the dropped ones, at once
    for (const auto& operation : dropped) EXPECT_TRUE(operation->isCancelled());
    EXPECT_FALSE(first->isCancelled());
    release.signal();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(worked.load(), 1);
    EXPECT_EQ(completed.load(), 4);
    queue.addOperation([&] { ++worked; });  // the queue goes on after a cancel
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(worked.load(), 2);
}


// A operation that the test finishes: it records what it announced.
class ScriptedOperation : public AsynchronousOperation {
public:
    // When already cancelled, it announces only the finish and leaves `startedSignal` unsignalled,
    // so waiting on that signal would hang.
    void start() override {
        started = true;
        if (isCancelled()) {
            change(kIsFinishedKey, [&] { finished_ = true; });
            return;
        }
        change(kIsExecutingKey, [&] { executing_ = true; });
        startedSignal.signal();
    }
    void complete() {
        // Finish is announced while `executing_` is still true; the expected list in the test
        // below depends on this order.
        change(kIsFinishedKey, [&] { finished_ = true; });
        change(kIsExecutingKey, [&] { executing_ = false; });
    }
    bool isExecuting() const override { return executing_; }
    bool isFinished() const override { return finished_; }

    std::atomic<bool> started{false};
    std::atomic<bool> everExecuted{false};
    Semaphore startedSignal;

private:
    template <class F>
    void change(std::string_view key, F apply) {
        willChangeValueForKey(key);
        apply();
        // Latches between the two announcements, so it stays true after `executing_` drops back to
        // false.
        if (executing_) everExecuted = true;
        didChangeValueForKey(key);
    }
    std::atomic<bool> executing_{false}, finished_{false};
};

TEST(OperationQueueTest, AnAsynchronousOperationHoldsItsPlaceUntilItAnnouncesItFinished) {
    OperationQueue queue("test.asynchronous", 1);
    auto first = std::make_shared<ScriptedOperation>();
    std::vector<std::string> announced;
    std::mutex announcedMutex;
    first->addObserver([&](std::string_view key, bool prior) {
        // start() announces from the queue's side and complete() from the test's thread, so the
        // list needs a lock.
        std::lock_guard lock(announcedMutex);
        announced.push_back(std::string(prior ? "will " : "did ") + std::string(key));
    });
    queue.addOperation(first);
    std::atomic<bool> secondRan{false};
    queue.addOperation([&] { secondRan = true; });
    first->startedSignal.wait();
    EXPECT_TRUE(first->isExecuting());
    EXPECT_EQ(queue.operationCount(), 2u);
    EXPECT_FALSE(secondRan.load());  // its start returned, but it has not finished
    first->complete();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(secondRan.load());
    std::lock_guard lock(announcedMutex);
    EXPECT_EQ(announced, (std::vector<std::string>{"will isExecuting", "did isExecuting", "will isFinished", "did isFinished",
                                                   "will isExecuting", "did isExecuting"}));
}

TEST(OperationQueueTest, AnAsynchronousOperationCancelledBeforeItsTurnFinishesWithoutExecuting) {
    OperationQueue queue("test.asynchronous.cancel", 1);
    Semaphore release, started;
    queue.addOperation([&] {
        started.signal();
        release.wait();
    });
    // The only place is now taken, so `marked` is cancelled before it can start.
    started.wait();
    auto marked = std::make_shared<ScriptedOperation>();
    auto dropped = std::make_shared<ScriptedOperation>();
    queue.addOperation(marked);
    marked->cancel();
    release.signal();
    queue.waitUntilAllOperationsAreFinished();  // a cancelled one ends without being completed
    // Cancelling a single operation doesn't skip start(); the operation itself sees the flag and
    // finishes.
    EXPECT_TRUE(marked->started.load());
    EXPECT_TRUE(marked->isFinished());
    EXPECT_FALSE(marked->everExecuted.load());

    queue.addOperation([&] {
        started.signal();
        release.wait();
    });
    started.wait();
    queue.addOperation(dropped);
    // Here the blocker still holds the only place, so `dropped` has to be finished by the cancel
    // itself, without waiting for its turn.
    queue.cancelAllOperations();
    EXPECT_TRUE(dropped->isCancelled());
    EXPECT_TRUE(dropped->isFinished());
    EXPECT_FALSE(dropped->everExecuted.load());
    release.signal();
    queue.waitUntilAllOperationsAreFinished();
}

}  // namespace
}  // namespace platform
