#include "platform/dispatch/WorkerPool.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/QueueImpl.h"

namespace platform::detail {

namespace {
thread_local bool tWorker = false;
// How long waiting work may stand still before the monitor adds a worker.
constexpr std::chrono::milliseconds kStallTick{20};
// Far above any cap: what the process can afford in threads.
constexpr int kThreadLimit = 1024;

// Whether the thread is on a CPU or ready for one (not asleep in the kernel).
bool onCpu(int tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
    std::FILE* file = std::fopen(path, "re");
    if (!file) return false;
    char line[512];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && close[2] == 'R';
}
}  // namespace

WorkerPool& WorkerPool::shared() {
    static WorkerPool* pool = new WorkerPool;  // workers are detached and outlive static destruction
    return *pool;
}

WorkerPool::WorkerPool()
    : cpus_(static_cast<int>(std::max(2u, std::thread::hardware_concurrency()))),
      defaultCap_(std::max(64, 4 * cpus_)),
      cap_(defaultCap_) {}

bool WorkerPool::onWorkerThread() { return tWorker; }

class WorkerPool::Parking {
public:
    void wake() { semaphore_.post(); }
    bool waitFor(std::chrono::milliseconds timeout) { return semaphore_.waitFor(timeout); }
    void wait() { semaphore_.wait(); }

private:
    CountingSemaphore semaphore_;
};

void WorkerPool::submit(QualityOfService qos, Task task, Waking waking) {
    busy_.fetch_add(1);
    Wake wake;
    {
        std::lock_guard lock(mutex_);
        pending_[static_cast<std::size_t>(qos)].push_back(std::move(task));
        ++pendingCount_;
        if (waking == Waking::Wake || !tWorker) wake = balanceLocked();
    }
    notify(wake);
}

bool WorkerPool::hasWorkLocked() const { return pendingCount_ > 0 && !paused_; }

WorkerPool::Task WorkerPool::takeLocked() {
    for (auto level = pending_.rbegin(); level != pending_.rend(); ++level) {
        if (!level->empty()) {
            Task task = std::move(level->front());
            level->pop_front();
            --pendingCount_;
            return task;
        }
    }
    return {};
}

WorkerPool::Wake WorkerPool::balanceLocked() {
    if (!hasWorkLocked()) return {};
    if (!parked_.empty()) {
        Parking* worker = parked_.back();
        parked_.pop_back();
        return {worker, false};
    }
    const int runnable = workers_ - static_cast<int>(parked_.size()) - blocked_;
    // Below the cap, one runnable worker per CPU; at it, one more whenever none can run.
    const bool wanted = workers_ < cap_ ? runnable < cpus_ : runnable <= 0;
    if (wanted && workers_ < kThreadLimit) {
        startWorkerLocked();
        return {};
    }
    if (!monitorStarted_) monitorStarted_ = startThread("dispatch-monitor", [this] { monitorMain(); });
    return {nullptr, true};
}

void WorkerPool::notify(Wake wake) {
    // Outside the lock, so the woken thread does not wait for it. A worker taken off the parked
    // list waits for this wake-up before it can go away.
    if (wake.worker) wake.worker->wake();
    if (wake.monitor) backlog_.notify_one();
}

void WorkerPool::startWorkerLocked() {
    ++workers_;
    // Out of threads: the work waits for a worker to come free.
    if (!startThread("dispatch-worker", [this] { workerMain(); })) --workers_;
}

void WorkerPool::monitorMain() {
    std::condition_variable tick;  // never notified: the monitor sleeps a tick under the lock's release
    std::unique_lock lock(mutex_);
    for (;;) {
        backlog_.wait(lock, [this] { return hasWorkLocked() && parked_.empty(); });
        const std::uint64_t seen = taken_;
        const auto deadline = std::chrono::steady_clock::now() + kStallTick;
        while (tick.wait_until(lock, deadline) == std::cv_status::no_timeout) {
        }
        if (stalledLocked() && taken_ == seen) startWorkerLocked();
    }
}

bool WorkerPool::stalledLocked() {
    return hasWorkLocked() && parked_.empty() && workers_ < kThreadLimit && workersOnCpuLocked() < cpus_;
}

int WorkerPool::workersOnCpuLocked() const {
    return static_cast<int>(std::count_if(workerTids_.begin(), workerTids_.end(), onCpu));
}

bool WorkerPool::parkLocked(std::unique_lock<std::mutex>& lock) {
    Parking parking;
    parked_.push_back(&parking);
    const auto timeout = idleExit_;
    lock.unlock();
    const bool woken = parking.waitFor(timeout);
    lock.lock();
    if (woken) return true;
    auto it = std::find(parked_.begin(), parked_.end(), &parking);
    if (it == parked_.end()) {
        // Taken off the list as the time ran out: its wake-up is on the way; wait it out.
        lock.unlock();
        parking.wait();
        lock.lock();
        return true;
    }
    parked_.erase(it);
    return hasWorkLocked();
}

void WorkerPool::workerMain() {
    tWorker = true;
    const int tid = static_cast<int>(gettid());
    std::unique_lock lock(mutex_);
    workerTids_.push_back(tid);
    for (;;) {
        if (hasWorkLocked()) {
            Task task = takeLocked();
            ++taken_;
            // Spread a burst over more workers without waiting for the next submit.
            const Wake wake = balanceLocked();
            lock.unlock();
            notify(wake);
            if (task.block) {
                QueueFrame frame(task.queue.get());
                std::move(task.block)();
            } else {
                task.queue->drainQueued(task.ticket);
            }
            task = {};
            finishTask();
            lock.lock();
            continue;
        }
        if (!parkLocked(lock)) {
            --workers_;
            std::erase(workerTids_, tid);
            workerExited_.notify_all();
            return;
        }
    }
}

void WorkerPool::finishTask() {
    if (busy_.fetch_sub(1) == 1) MainThread::shared().notePoolIdle();
}

void WorkerPool::noteBlocked() {
    Wake wake;
    {
        std::lock_guard lock(mutex_);
        ++blocked_;
        wake = balanceLocked();
    }
    notify(wake);
}

void WorkerPool::noteUnblocked() {
    std::lock_guard lock(mutex_);
    --blocked_;
}

void WorkerPool::setIdleExitForTesting(std::chrono::milliseconds timeout) {
    std::vector<Parking*> woken;
    {
        std::lock_guard lock(mutex_);
        idleExit_ = timeout;
        woken = std::exchange(parked_, {});  // they park again with the new timeout
    }
    for (Parking* worker : woken) worker->wake();
}

bool WorkerPool::waitForWorkersAtMostForTesting(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return workerExited_.wait_for(lock, timeout, [&] { return workers_ <= count; });
}

}  // namespace platform::detail

namespace platform::detail {

void WorkerPool::setCapForTesting(int cap) {
    std::lock_guard lock(mutex_);
    cap_ = cap > 0 ? cap : defaultCap_;
}

void WorkerPool::setPausedForTesting(bool paused) {
    Wake wake;
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
        wake = balanceLocked();
    }
    notify(wake);
}

}  // namespace platform::detail
