#pragma once
// The threads every queue ultimately runs on. Tasks wait in one FIFO per quality of service and
// the highest non-empty one is served first. The pool keeps at most one runnable worker per CPU,
// starts another when a worker blocks (ScopedBlockingWait) and work is waiting, up to a hard
// cap, and lets workers that stay idle exit.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "common/core/Callback.h"
#include "platform/dispatch/Queue.h"

namespace platform::detail {

class QueueImpl;

class WorkerPool {
public:
    // Either a block to run on the root queue `queue`, or (no block) a drain of `queue`.
    struct Task {
        std::shared_ptr<QueueImpl> queue;
        common::OnceCallback<void()> block;
    };

    static WorkerPool& shared();

    void submit(QualityOfService qos, Task task);
    static bool onWorkerThread();
    void noteBlocked();
    void noteUnblocked();

    // Tasks submitted and not finished; zero means no queue has runnable work on the pool.
    std::int64_t busy() const { return busy_.load(); }
    // A queue's block run on a thread outside the pool (the reactor's) counts as busy too.
    void startedOffPool() { busy_.fetch_add(1); }
    void finishTask();

    // Shrinking, observed: how long an idle worker waits before it exits, and a wait until at
    // most `count` workers remain.
    void setIdleExitForTesting(std::chrono::milliseconds timeout);
    bool waitForWorkersAtMostForTesting(int count, std::chrono::milliseconds timeout);

private:
    WorkerPool();
    void workerMain();
    bool hasWorkLocked() const;
    Task takeLocked();
    // Starts or wakes a worker if work waits and fewer workers run than CPUs.
    void balanceLocked();

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable workerExited_;
    std::chrono::milliseconds idleExit_{5000};
    std::array<std::deque<Task>, 5> pending_;
    std::size_t pendingCount_ = 0;
    int workers_ = 0;
    int idle_ = 0;
    int blocked_ = 0;
    const int cpus_;
    const int cap_;
    std::atomic<std::int64_t> busy_{0};
};

}  // namespace platform::detail
