/*
 * Exercises the public Queue interface under real threads: ordering and exclusion, suspension,
 * running sync blocks on the caller, deadlock detection, barriers, target chains and growth of the
 * worker pool. The tests record what blocks observe in locals captured by reference, wait for
 * those blocks through sync, a Group, a Semaphore or thread joins, and only then check the results
 * on the test thread. Flags set inside blocks start at the passing value and are changed only on a
 * violation, so one bad interleaving among thousands is still reported at the end. Blocks that
 * share plain variables rely on the queue itself for synchronisation, so exclusion is both tested
 * and needed there.
 */
#include "platform/dispatch/Queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Semaphore.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
// Limit for the timed waits, which turns a lost wake-up or a deadlock into a failed expectation
// instead of a hang.
constexpr auto kPatience = 10s;

// Fails the test when two blocks that must be exclusive ever overlap.
class OverlapDetector {
public:
    void enter() {
        // fetch_add returns the count before the increment: a lone block gets 0, while a second
        // one entering before the first leaves gets 1 and sets the flag. Nothing clears the flag,
        // so an overlap stays recorded after both blocks have left.
        if (inside_.fetch_add(1) != 0) overlapped_ = true;
    }
    void leave() { inside_.fetch_sub(1); }
    bool overlapped() const { return overlapped_; }

private:
    std::atomic<int> inside_{0};
    std::atomic<bool> overlapped_{false};
};

TEST(QueueTest, SerialQueueIsExclusiveAndFifoPerProducerUnderContention) {
    constexpr int kProducers = 8;
    constexpr int kBlocksEach = 2000;
    Queue queue = Queue::serial("test.serial");
    OverlapDetector overlap;
    // Starting at -1 lets the first block pass the same check as the others: for i = 0 it expects
    // i - 1 = -1.
    std::vector<int> lastSeen(kProducers, -1);  // touched only on the queue
    std::atomic<bool> outOfOrder{false};
    Group group;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kBlocksEach; ++i) {
                group.async(queue, [&, p, i] {
                    overlap.enter();
                    // Order is checked per producer only, since blocks of different producers may
                    // interleave freely. If block 5 ran before block 4, it would find 3 here
                    // instead of 4.
                    if (lastSeen[p] != i - 1) outOfOrder = true;
                    lastSeen[p] = i;
                    overlap.leave();
                });
            }
        });
    }
    // The joins come before the group wait so that all 16000 blocks have been submitted by then;
    // an earlier wait could find the group empty while producers were still adding to it.
    for (auto& t : producers) t.join();
    ASSERT_TRUE(group.waitFor(kPatience));
    EXPECT_FALSE(overlap.overlapped());
    EXPECT_FALSE(outOfOrder);
    for (int last : lastSeen) EXPECT_EQ(last, kBlocksEach - 1);
}

TEST(QueueTest, ASyncRunsAfterWhatItsThreadQueuedBeforeIt) {
    // A sync may find the queue just given back by a caller that has yet to start the block
    // its thread queued meanwhile: it must not take the queue ahead of that block.
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    Queue queue = Queue::serial("test.serial.sync");
    OverlapDetector overlap;
    std::vector<int> lastRan(kThreads, -1);  // touched only on the queue
    std::atomic<bool> overtaken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                queue.async([&, t, i] {
                    overlap.enter();
                    lastRan[t] = i;
                    overlap.leave();
                });
                // Ends the round: this block returns only after it ran, and the async before it
                // must have run by then. That is why joining the threads is enough here and no
                // group is needed.
                queue.sync([&, t, i] {
                    overlap.enter();
                    // In round 5 a sync that overtook its own thread's async would still find 4
                    // here.
                    if (lastRan[t] != i) overtaken = true;
                    overlap.leave();
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(overlap.overlapped());
    EXPECT_FALSE(overtaken);
}

TEST(QueueTest, QueuesTargetingOneSerialQueueNeverOverlap) {
    Queue target = Queue::serial("test.target");
    // This child would let its own blocks run in parallel; only the serial target keeps them
    // apart, from each other and from the blocks of the other two children.
    Queue concurrent = Queue::create("test.child.concurrent", {.kind = QueueKind::Concurrent, .target = target});
    std::vector<Queue> children = {Queue::serialTargeting("test.child.a", target),
                                   Queue::serialTargeting("test.child.b", target), concurrent};
    for (auto& child : children) child.activate();
    OverlapDetector overlap;
    auto exclusiveBlock = [&] {
        overlap.enter();
        // Giving up the processor while inside widens the window in which a wrongly started block
        // would be caught.
        std::this_thread::yield();
        overlap.leave();
    };
    Group group;
    // Syncs take the whole chain on their own threads when it is idle, or wait for a hand-over.
    std::vector<std::thread> syncers;
    for (std::size_t c = 0; c < children.size(); ++c)
        syncers.emplace_back([&, c] {
            for (int i = 0; i < 300; ++i) children[c].sync(exclusiveBlock);
        });
    for (int i = 0; i < 3000; ++i) group.async(children[i % children.size()], exclusiveBlock);
    for (auto& t : syncers) t.join();
    ASSERT_TRUE(group.waitFor(kPatience));
    EXPECT_FALSE(overlap.overlapped());
}

// A serial target runs what was queued on it in FIFO order, so once a sync on `target` has run,
// a block queued on a child before it has run too unless the child held it back.
bool ranBeforeTargetDrained(const Queue& target, const std::atomic<bool>& ran) {
    target.sync([] {});
    return ran.load();
}

TEST(QueueTest, SuspendedAndInactiveQueuesHoldTheirBlocks) {
    struct Case {
        const char* what;
        int suspensions;
        bool startsInactive;
    };
    const Case cases[] = {
        {"suspended", 1, false},
        {"suspended twice", 2, false},
        {"created inactive", 0, true},
        {"created inactive and suspended", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Queue target = Queue::serial("test.target");
        Queue child = Queue::serialTargeting("test.child", target);
        if (!c.startsInactive) child.activate();
        for (int i = 0; i < c.suspensions; ++i) child.suspend();
        std::atomic<bool> ran{false};
        Semaphore done;
        child.async([&] {
            ran = true;
            done.signal();
        });
        EXPECT_FALSE(ranBeforeTargetDrained(target, ran));
        for (int i = 0; i < c.suspensions; ++i) {
            child.resume();
            // The block must stay held while any reason to hold it remains. With two suspensions
            // the first resume still leaves one, so it is checked; after the last resume of an
            // active queue there is no check, because the block may already be running. A queue
            // created inactive stays held even at zero suspensions, until activate() below.
            if (i + 1 < c.suspensions || c.startsInactive) {
                EXPECT_FALSE(ranBeforeTargetDrained(target, ran));
            }
        }
        if (c.startsInactive) child.activate();
        EXPECT_TRUE(done.waitFor(kPatience));
    }
}

TEST(QueueTest, SyncRunsOnTheCallersThreadHoldingTheQueue) {
    Queue queue = Queue::serial("test.sync");
    Queue target = Queue::serial("test.sync.target");
    Queue child = Queue::serialTargeting("test.sync.child", target);
    child.activate();
    for (const Queue* q : {&queue, &child}) {
        for (bool busy : {false, true}) {
            SCOPED_TRACE(q->label() + (busy ? " with work queued (hand-over)" : " idle (taken directly)"));
            const auto caller = std::this_thread::get_id();
            std::thread::id ranOn;
            bool wasCurrent = false;
            bool targetWasCurrent = false;
            // The empty block may still be pending or already finished when the sync arrives, so
            // the expectations below are the same for both ways of entering the queue.
            if (busy) q->async([] {});
            q->sync([&] {
                ranOn = std::this_thread::get_id();
                wasCurrent = q->isCurrent();
                targetWasCurrent = target.isCurrent();
            });
            EXPECT_EQ(ranOn, caller);
            EXPECT_TRUE(wasCurrent);
            // Holding the child means holding its target too, while the plain queue has no link to
            // this target and must not report it as current.
            EXPECT_EQ(targetWasCurrent, q == &child);
            EXPECT_FALSE(q->isCurrent());
        }
    }
}

TEST(QueueTest, SyncValueReturnsTheBlocksResult) {
    Queue queue = Queue::serial("test.value");
    EXPECT_EQ(queue.syncValue([] { return std::string("done"); }), "done");
}

TEST(QueueTest, AsyncAndWaitRunsOnTheQueuesThreads) {
    Queue queue = Queue::serial("test.and-wait");
    std::thread::id ranOn;
    // A plain local is enough for the result, because the call returns only after the block has
    // run.
    queue.asyncAndWait([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// Each death statement runs in a child process that must abort with a matching message, so the
// queues of the test process are never left stuck and can be used by the next statement.
TEST(QueueDeathTest, SyncOntoAQueueTheThreadHoldsCrashes) {
    Queue queue = Queue::serial("test.self");
    EXPECT_DEATH(queue.sync([&] { queue.sync([] {}); }), "sync onto queue \"test.self\" would deadlock");
    EXPECT_DEATH(queue.sync([&] { queue.asyncAndWait([] {}); }), "would deadlock");
    Queue target = Queue::serial("test.outer");
    Queue child = Queue::serialTargeting("test.inner", target);
    child.activate();
    // The sync on the child already holds the target through the chain, so the inner sync would
    // wait for a queue its own thread occupies.
    EXPECT_DEATH(child.sync([&] { target.sync([] {}); }), "already holds \"test.outer\"");
    Queue concurrent = Queue::concurrent("test.concurrent");
    // A barrier has to wait for the blocks before it, and the outer block cannot finish until the
    // barrier has run.
    EXPECT_DEATH(concurrent.sync([&] { concurrent.barrierSync([] {}); }), "would deadlock");
}

TEST(QueueTest, SyncOntoAConcurrentQueueFromItselfIsAllowed) {
    Queue concurrent = Queue::concurrent("test.concurrent");
    bool inner = false;
    concurrent.sync([&] { concurrent.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(QueueTest, ConcurrentQueueRunsBlocksInParallel) {
    Queue queue = Queue::concurrent("test.parallel");
    Semaphore first, second;
    std::atomic<bool> bothMet{true};
    Group group;
    // Each block waits for the other: only parallel execution lets both finish.
    group.async(queue, [&] {
        // Signalling before waiting matters: if both blocks waited first, neither could proceed
        // even in parallel.
        second.signal();
        if (!first.waitFor(kPatience)) bothMet = false;
    });
    group.async(queue, [&] {
        first.signal();
        if (!second.waitFor(kPatience)) bothMet = false;
    });
    // Longer than the wait inside a block, so that blocks run one after another end with bothMet
    // false rather than with a group timeout.
    ASSERT_TRUE(group.waitFor(2 * kPatience));
    EXPECT_TRUE(bothMet);
}

TEST(QueueTest, BarrierRunsAloneBetweenTheBlocksAroundIt) {
    Queue queue = Queue::concurrent("test.barrier");
    std::atomic<int> running{0};
    std::atomic<int> beforeFinished{0};
    std::atomic<bool> barrierSawOthers{false};
    std::atomic<bool> barrierDone{false};
    std::atomic<bool> afterStartedEarly{false};
    Group group;
    constexpr int kEach = 50;
    for (int i = 0; i < kEach; ++i)
        group.async(queue, [&] {
            ++running;
            std::this_thread::yield();
            --running;
            ++beforeFinished;
        });
    // The barrier is not submitted through the group, so it is entered by hand here and left as
    // the barrier's last step, after its results are written.
    group.enter();
    queue.barrierAsync([&] {
        // All 50 earlier blocks must have finished, not merely be absent: a count of 49 with none
        // running means one has yet to start. Later blocks do not touch these counters; they are
        // caught by reading barrierDone instead.
        if (running.load() != 0 || beforeFinished.load() != kEach) barrierSawOthers = true;
        std::this_thread::yield();
        if (running.load() != 0) barrierSawOthers = true;
        barrierDone = true;
        group.leave();
    });
    for (int i = 0; i < kEach; ++i)
        group.async(queue, [&] {
            if (!barrierDone) afterStartedEarly = true;
        });
    ASSERT_TRUE(group.waitFor(kPatience));
    EXPECT_FALSE(barrierSawOthers);
    EXPECT_FALSE(afterStartedEarly);
}

TEST(QueueTest, SpecificValuesAreFoundAlongTheTargetChain) {
    // The address serves as the key, not the value, so any object with its own lasting address
    // would do.
    static const int kKey = 0;
    Queue target = Queue::serial("test.target");
    Queue child = Queue::serialTargeting("test.child", target);
    child.activate();
    target.setSpecific(&kKey, std::make_shared<int>(7));
    // A direct lookup sees only the queue's own values; the walk to the target happens in
    // currentSpecific, from inside a running block.
    EXPECT_EQ(child.specific(&kKey), nullptr);
    std::shared_ptr<void> seen;
    child.sync([&] { seen = Queue::currentSpecific(&kKey); });
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(*static_cast<int*>(seen.get()), 7);
    // A value on the child hides the target's value under the same key, as the lookup starts at
    // the innermost queue.
    child.setSpecific(&kKey, std::make_shared<int>(8));
    child.sync([&] { seen = Queue::currentSpecific(&kKey); });
    EXPECT_EQ(*static_cast<int*>(seen.get()), 8);
    EXPECT_EQ(Queue::global().specific(&kKey), nullptr);
}

TEST(QueueTest, CurrentQueueIsTheInnermostOne) {
    Queue outer = Queue::serial("test.outer");
    Queue inner = Queue::serial("test.inner");
    std::string outerLabel, innerLabel;
    outer.sync([&] {
        inner.sync([&] { innerLabel = Queue::currentLabel(); });
        // Read after the inner sync has returned, to show that the outer queue becomes current
        // again.
        outerLabel = Queue::currentLabel();
    });
    EXPECT_EQ(innerLabel, "test.inner");
    EXPECT_EQ(outerLabel, "test.outer");
    std::string globalLabel;
    Semaphore done;
    Queue::global(QualityOfService::Utility).async([&] {
        globalLabel = Queue::currentLabel();
        done.signal();
    });
    ASSERT_TRUE(done.waitFor(kPatience));
    EXPECT_EQ(globalLabel, "com.tamsor.root.utility-qos");
}

TEST(QueueTest, PoolGrowsWhenMoreWorkersBlockThanThereAreCores) {
    // Every one of these blocks waits for a reply that only a later block can send; a pool
    // capped at the core count would never run the replying block.
    const int blockers = static_cast<int>(std::thread::hardware_concurrency()) + 4;
    Semaphore reply;
    Group group;
    for (int i = 0; i < blockers; ++i) {
        // A separate serial queue for each blocker lets them all block at once; on a shared one
        // the first would hold back the rest.
        Queue own = Queue::serial("test.blocker");
        group.async(own, [&] { reply.wait(); });
    }
    group.async(Queue::serial("test.replier"), [&reply, blockers] {
        for (int i = 0; i < blockers; ++i) reply.signal();
    });
    EXPECT_TRUE(group.waitFor(kPatience));
}

TEST(QueueTest, PoolDoesNotDeadlockWhenWorkersSyncOntoABusyQueue) {
    // Many queues sync onto one serial queue whose current block waits for all of them to be
    // parked: the hand-over path must not starve the pool.
    const int callers = static_cast<int>(std::thread::hardware_concurrency()) + 4;
    Queue shared = Queue::serial("test.shared");
    Semaphore release;
    shared.async([&] { release.wait(); });
    Group group;
    std::atomic<int> ran{0};
    for (int i = 0; i < callers; ++i) {
        Queue own = Queue::serial("test.caller");
        group.async(own, [&] { shared.sync([&] { ++ran; }); });
    }
    // The release itself needs a worker, though the shared queue's block and the callers may by
    // now occupy more workers than there are cores.
    Queue::global().async([&] { release.signal(); });
    ASSERT_TRUE(group.waitFor(kPatience));
    EXPECT_EQ(ran.load(), callers);
}

}  // namespace
}  // namespace platform
