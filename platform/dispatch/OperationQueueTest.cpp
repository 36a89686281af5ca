#include <gtest/gtest.h>

#include <atomic>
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
                const int now = ++running;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                started.signal();
                release.wait();
                --running;
            },
            [&] { ++completions; });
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
    started.wait();
    std::vector<OperationQueue::OperationRef> dropped;
    for (int i = 0; i < 3; ++i) dropped.push_back(queue.addOperation([&] { ++worked; }, [&] { ++completed; }));
    queue.cancelAllOperations();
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

}  // namespace
}  // namespace platform
