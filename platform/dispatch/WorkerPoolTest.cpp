/*
 * Drives the shared pool through growth and shrinkage: each blocking task holds a worker, so the
 * count must pass the number of cores, then fall to zero once the tasks end and the idle time is
 * short.
 */
#include "platform/dispatch/WorkerPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Semaphore.h"

namespace platform::detail {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, GrowsPastTheCoresForBlockedWorkersAndShrinksWhenIdle) {
    WorkerPool& pool = WorkerPool::shared();
    pool.setIdleExitForTesting(20ms);  // before any worker starts waiting
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const int blockers = cores + 4;
    Semaphore release;
    Semaphore arrived;
    Group group;
    for (int i = 0; i < blockers; ++i)
        group.async(Queue::global(), [&] {
            arrived.signal();
            release.wait();
        });
    for (int i = 0; i < blockers; ++i) ASSERT_TRUE(arrived.waitFor(10s));
    // Each blocker has signalled and still holds its worker, so 8 cores mean at least 12 workers.
    // The zero timeout checks the count once without waiting.
    EXPECT_FALSE(pool.waitForWorkersAtMostForTesting(cores, 0ms));
    for (int i = 0; i < blockers; ++i) release.signal();
    ASSERT_TRUE(group.waitFor(10s));
    EXPECT_TRUE(pool.waitForWorkersAtMostForTesting(0, 10s));
}

}  // namespace
}  // namespace platform::detail
