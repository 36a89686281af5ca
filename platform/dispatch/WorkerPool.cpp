#include "platform/dispatch/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/QueueImpl.h"

namespace platform::detail {

namespace {
thread_local bool tWorker = false;
}  // namespace

WorkerPool& WorkerPool::shared() {
    static WorkerPool* pool = new WorkerPool;  // workers are detached and outlive static destruction
    return *pool;
}

WorkerPool::WorkerPool()
    : cpus_(std::max(2u, std::thread::hardware_concurrency())), cap_(std::max(64, 4 * cpus_)) {}

bool WorkerPool::onWorkerThread() { return tWorker; }

void WorkerPool::submit(QualityOfService qos, Task task) {
    busy_.fetch_add(1);
    std::lock_guard lock(mutex_);
    pending_[static_cast<std::size_t>(qos)].push_back(std::move(task));
    ++pendingCount_;
    balanceLocked();
}

bool WorkerPool::hasWorkLocked() const { return pendingCount_ > 0; }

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

void WorkerPool::balanceLocked() {
    if (!hasWorkLocked()) return;
    if (idle_ > 0) {
        workAvailable_.notify_one();
        return;
    }
    const int runnable = workers_ - idle_ - blocked_;
    if (runnable >= cpus_ || workers_ >= cap_) return;
    ++workers_;
    startThread("dispatch-worker", [this] { workerMain(); });
}

void WorkerPool::workerMain() {
    tWorker = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (hasWorkLocked()) {
            Task task = takeLocked();
            // Spread a burst over more workers without waiting for the next submit.
            balanceLocked();
            lock.unlock();
            if (task.block) {
                QueueFrame frame(task.queue.get());
                std::move(task.block)();
            } else {
                task.queue->drain();
            }
            task = {};
            finishTask();
            lock.lock();
            continue;
        }
        ++idle_;
        const auto waited = workAvailable_.wait_for(lock, idleExit_);
        --idle_;
        if (waited == std::cv_status::timeout && !hasWorkLocked()) {
            --workers_;
            workerExited_.notify_all();
            return;
        }
    }
}

void WorkerPool::finishTask() {
    if (busy_.fetch_sub(1) == 1) MainThread::shared().notePoolIdle();
}

void WorkerPool::noteBlocked() {
    std::lock_guard lock(mutex_);
    ++blocked_;
    balanceLocked();
}

void WorkerPool::noteUnblocked() {
    std::lock_guard lock(mutex_);
    --blocked_;
}

void WorkerPool::setIdleExitForTesting(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    idleExit_ = timeout;
    workAvailable_.notify_all();  // idle workers start waiting again with the new timeout
}

bool WorkerPool::waitForWorkersAtMostForTesting(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return workerExited_.wait_for(lock, timeout, [&] { return workers_ <= count; });
}

}  // namespace platform::detail
