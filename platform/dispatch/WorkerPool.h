#pragma once
// The threads every queue ultimately runs on. Tasks wait in one FIFO per quality of service and
// the highest non-empty one is served first. The pool keeps at most one runnable worker per CPU,
// starts another when a worker blocks (ScopedBlockingWait) and work is waiting, and lets workers
// that stay idle exit.
//
// Its cap bounds growth for throughput, never progress: at the cap it still starts a worker
// whenever every worker is blocked and work waits, and a monitor adds one when waiting work has
// not moved for a tick while fewer workers than CPUs are on a CPU (workers stuck in a call that
// never said it blocks). Only the thread limit, far above the cap, stops it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/core/Callback.h"
#include "platform/dispatch/Queue.h"

namespace platform::detail {

class QueueImpl;

class WorkerPool {
public:
    // Either a block to run on the root queue `queue`, or (no block) a drain of `queue` under
    // the ticket it was queued with.
    struct Task {
        std::shared_ptr<QueueImpl> queue;
        common::OnceCallback<void()> block;
        std::uint64_t ticket = 0;
    };

    static WorkerPool& shared();

    // CallerReturns: the submitting worker goes back to the pool right after and takes work
    // then, so no parked worker is woken for this task (one of the two would find nothing).
    enum class Waking { Wake, CallerReturns };
    void submit(QualityOfService qos, Task task, Waking waking = Waking::Wake);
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
    // A lower cap (0 restores the usual one); a pool that starts no task while paused.
    void setCapForTesting(int cap);
    void setPausedForTesting(bool paused);

private:
    // An idle worker's wake-up: one semaphore per parked worker, so a submit wakes exactly the
    // worker it hands work to and no lock is held across the wake-up.
    class Parking;

    WorkerPool();
    void workerMain();
    // Parks the calling worker (the lock held on entry and return); false when it should exit.
    bool parkLocked(std::unique_lock<std::mutex>& lock);
    bool hasWorkLocked() const;
    Task takeLocked();
    // Starts a worker, or says whom to wake, if work waits and fewer workers run than CPUs,
    // or if none runs.
    struct Wake {
        Parking* worker = nullptr;
        bool monitor = false;
    };
    Wake balanceLocked();
    void notify(Wake wake);
    void startWorkerLocked();
    // The monitor's loop: a worker more when waiting work stalls.
    void monitorMain();
    bool stalledLocked();
    int workersOnCpuLocked() const;

    std::mutex mutex_;
    std::condition_variable workerExited_;
    std::condition_variable backlog_;  // wakes the monitor
    std::chrono::milliseconds idleExit_{5000};
    std::array<std::deque<Task>, 5> pending_;
    std::size_t pendingCount_ = 0;
    std::uint64_t taken_ = 0;  // tasks workers have taken, the monitor's sign of progress
    int workers_ = 0;
    // Parked workers, the latest last: it is woken first, while its caches are warm, and the
    // others stay parked long enough to exit.
    std::vector<Parking*> parked_;
    int blocked_ = 0;
    bool monitorStarted_ = false;
    bool paused_ = false;
    std::vector<int> workerTids_;  // running workers' thread ids, for the monitor
    const int cpus_;
    const int defaultCap_;
    int cap_;
    std::atomic<std::int64_t> busy_{0};
};

}  // namespace platform::detail
