// What keeps a full or stalled worker pool from stopping the process: sync callers drain the
// queue themselves, and the pool grows past its cap for workers that wait.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/WorkerPool.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using detail::WorkerPool;
constexpr auto kPatience = 20s;

// A pool with a small cap for the test's lifetime.
class SmallPool {
public:
    explicit SmallPool(int cap) { WorkerPool::shared().setCapForTesting(cap); }
    ~SmallPool() { WorkerPool::shared().setCapForTesting(0); }
};

// A pool that starts nothing for the test's lifetime, so only sync callers' threads run blocks.
class PausedPool {
public:
    PausedPool() { WorkerPool::shared().setPausedForTesting(true); }
    ~PausedPool() { WorkerPool::shared().setPausedForTesting(false); }
};

TEST(PoolStarvationTest, SyncOntoABusySerialQueueNeedsNoWorker) {
    Queue queue = Queue::serial("test.no-worker");
    std::vector<int> order;  // touched only on the queue
    std::vector<std::thread::id> threads;
    {
        PausedPool paused;
        for (int i = 1; i <= 3; ++i)
            queue.async([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        // The drain waits in the paused pool; the caller takes it and runs the blocks ahead.
        queue.sync([&] { order.push_back(4); });
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
        for (auto thread : threads) EXPECT_EQ(thread, std::this_thread::get_id());

        // Blocks queued while a suspended queue holds them run once it resumes, before the
        // caller's own, still without a worker.
        queue.suspend();
        queue.async([&] { order.push_back(5); });
        std::thread resumer([&] { queue.resume(); });  // before or after the caller waits
        queue.sync([&] { order.push_back(6); });
        resumer.join();
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
        queue.async([&] { order.push_back(7); });  // left to the pool
    }
    queue.sync([] {});
    EXPECT_EQ(order.back(), 7);
}

TEST(PoolStarvationTest, SyncCallersInOtherQueuesBlocksSeeOnlyTheQueueTheyDrain) {
    // A sync caller that drains runs other callers' blocks: they must not see its own queues.
    PausedPool paused;
    Queue outer = Queue::serial("test.outer");
    Queue drained = Queue::serial("test.drained");
    bool outerSeenByOther = true;
    bool drainedSeenByOther = false;
    bool outerSeenByOwn = false;
    drained.async([&] {
        outerSeenByOther = outer.isCurrent();
        drainedSeenByOther = drained.isCurrent();
    });
    outer.sync([&] { drained.sync([&] { outerSeenByOwn = outer.isCurrent(); }); });
    EXPECT_FALSE(outerSeenByOther);
    EXPECT_TRUE(drainedSeenByOther);
    EXPECT_TRUE(outerSeenByOwn);
}

TEST(PoolStarvationTest, MoreBlockedWorkersThanTheCapStillFinish) {
    // Workers past a cap of 4 all wait (in sync onto a busy queue, on a semaphore, on a group),
    // while the blocks that release them sit behind them in the pool.
    SmallPool small(4);
    constexpr int kEach = 12;
    Queue store = Queue::serial("test.store");
    Semaphore storeGate;
    Semaphore semaphoreGate;
    Group held;
    held.enter();
    store.async([&] { storeGate.wait(); });

    std::atomic<int> finished{0};
    Group all;
    for (int i = 0; i < kEach; ++i) {
        all.async(Queue::serial("test.syncer"), [&] { store.sync([&] { ++finished; }); });
        all.async(Queue::serial("test.semaphore"), [&] {
            semaphoreGate.wait();
            ++finished;
        });
        all.async(Queue::serial("test.group"), [&] {
            held.wait();
            ++finished;
        });
    }
    // Queued on the store behind the syncers, as a value store's own pending write would be.
    std::atomic<bool> storeWrote{false};
    all.async(store, [&] { storeWrote = true; });
    // The releases need a worker of their own, after every worker so far is blocked.
    all.async(Queue::serial("test.releaser"), [&] {
        storeGate.signal();
        for (int i = 0; i < kEach; ++i) semaphoreGate.signal();
        held.leave();
    });
    ASSERT_TRUE(all.waitFor(kPatience));
    EXPECT_EQ(finished.load(), 3 * kEach);
    EXPECT_TRUE(storeWrote);
}

TEST(PoolStarvationTest, WorkersStuckInCallsThatNeverSaidTheyBlockDoNotStarveOthers) {
    // Every worker under the cap sits in a plain read (no ScopedBlockingWait); the block that
    // writes the answers still gets a thread.
    SmallPool small(2);
    constexpr int kReaders = 4;
    std::array<int[2], kReaders> pipes;
    for (auto& ends : pipes) ASSERT_EQ(::pipe(ends), 0);
    Group all;
    std::atomic<int> answered{0};
    for (auto& ends : pipes)
        all.async(Queue::serial("test.reader"), [&answered, fd = ends[0]] {
            char byte = 0;
            if (::read(fd, &byte, 1) == 1) ++answered;
        });
    all.async(Queue::serial("test.writer"), [&pipes] {
        for (auto& ends : pipes) (void)!::write(ends[1], "x", 1);
    });
    ASSERT_TRUE(all.waitFor(kPatience));
    EXPECT_EQ(answered.load(), kReaders);
    for (auto& ends : pipes) {
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

TEST(PoolStarvationTest, MixedTrafficFromManyThreadsRunsEveryBlockOnceInOrderPerQueue) {
    // 200 threads send async, sync and barrier blocks (some of which sync onto a later queue
    // from inside) to 10 serial queues; every block runs once, in each sender's order per queue.
    constexpr int kThreads = 200;
    constexpr int kQueues = 10;
    constexpr int kOpsEach = 60;
    SmallPool small(8);
    struct Lane {
        Queue queue;
        std::vector<int> lastSeen = std::vector<int>(kThreads, -1);  // touched only on the queue
        int runs = 0;
    };
    std::vector<Lane> lanes(kQueues);
    for (int q = 0; q < kQueues; ++q) lanes[q].queue = Queue::serial("test.lane");
    std::atomic<bool> outOfOrder{false};
    auto record = [&](int q, int thread, int op) {
        Lane& lane = lanes[q];
        if (lane.lastSeen[thread] >= op) outOfOrder = true;
        lane.lastSeen[thread] = op;
        ++lane.runs;
    };
    Group group;
    std::atomic<int> expected{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int op = 0; op < kOpsEach; ++op) {
                const int q = (t * 7 + op) % kQueues;
                const Queue& queue = lanes[q].queue;
                switch ((t + op) % 5) {
                case 0: group.async(queue, [&, q, t, op] { record(q, t, op); }); break;
                case 1: queue.sync([&, q, t, op] { record(q, t, op); }); break;
                case 2:
                    group.enter();
                    queue.barrierAsync([&, q, t, op] {
                        record(q, t, op);
                        group.leave();
                    });
                    break;
                case 3: queue.barrierSync([&, q, t, op] { record(q, t, op); }); break;
                case 4: {
                    // Inward only (onto a higher queue), so no two blocks wait on each other.
                    const int inner = q + 1 < kQueues ? q + 1 : -1;
                    group.async(queue, [&, q, t, op, inner] {
                        record(q, t, op);
                        if (inner >= 0) lanes[inner].queue.sync([&, inner] { ++lanes[inner].runs; });
                    });
                    if (inner >= 0) ++expected;
                    break;
                }
                }
                ++expected;
            }
        });
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(group.waitFor(kPatience));
    int runs = 0;
    for (Lane& lane : lanes) runs += lane.queue.syncValue([&] { return lane.runs; });
    EXPECT_EQ(runs, expected.load());
    EXPECT_FALSE(outOfOrder);
}

}  // namespace
}  // namespace platform
