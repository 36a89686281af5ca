/*
 * Feeds a global queue from a waiting list so that no more than the allowed number of operations
 * run at once. Adding an operation and ending one both lead to startReady(), which moves
 * operations from the list into free places and submits them. Plain work ends when its block
 * returns, asynchronous work when its observer sees it finished. A group counts operations from
 * being added to being ended or dropped, and waiting relies on it.
 */
#include "platform/dispatch/OperationQueue.h"

#include <vector>

namespace platform {

// Shared with the submitted blocks and observers, so operations still running can finish after the
// OperationQueue is destroyed.
struct OperationQueue::State {
    std::mutex mutex;
    std::deque<OperationRef> waiting;
    std::size_t running = 0;
    std::size_t maxConcurrent = 1;
    Queue target;
    Group unfinished;  // one entry per operation added and not ended
};

namespace {

void finish(OperationQueue::Operation& operation) {
    if (operation.completion) std::move(operation.completion)();
}

}  // namespace

OperationQueue::OperationQueue(std::string name, std::size_t maxConcurrent, QualityOfService qos)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
    // A limit of 0 would never let anything start, so it becomes 1.
    state_->maxConcurrent = maxConcurrent == 0 ? 1 : maxConcurrent;
    state_->target = Queue::global(qos);
}

// Does not wait: operations already given a place carry on, and completions of dropped ones run
// here, on the destroying thread.
OperationQueue::~OperationQueue() { cancelAllOperations(); }

OperationQueue::OperationRef OperationQueue::addOperation(common::OnceCallback<void()> work, common::OnceCallback<void()> completion) {
    auto operation = std::make_shared<Operation>();
    operation->work = std::move(work);
    operation->completion = std::move(completion);
    enqueue(operation);
    return operation;
}

void OperationQueue::addOperation(std::shared_ptr<AsynchronousOperation> asynchronous) {
    auto operation = std::make_shared<Operation>();
    operation->asynchronous = std::move(asynchronous);
    enqueue(std::move(operation));
}

void OperationQueue::enqueue(OperationRef operation) {
    // Entered before the operation can be started, so its leave() cannot come first.
    state_->unfinished.enter();
    {
        std::lock_guard lock(state_->mutex);
        state_->waiting.push_back(std::move(operation));
    }
    startReady(state_);
}

void OperationQueue::ended(const std::shared_ptr<State>& state) {
    {
        std::lock_guard lock(state->mutex);
        --state->running;
    }
    // The group cannot look empty here while others wait, since each waiting operation has its own
    // entry.
    state->unfinished.leave();
    startReady(state);
}

void OperationQueue::startAsynchronous(const std::shared_ptr<State>& state, const OperationRef& operation) {
    const std::shared_ptr<AsynchronousOperation>& asynchronous = operation->asynchronous;
    // Its place is given up once, at the first announcement that it finished. The observer holds
    // the operation weakly: the operation holds the observer.
    auto released = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<AsynchronousOperation> weak = asynchronous;
    // Added before start(), so an operation that finishes inside start() is noticed too.
    asynchronous->addObserver([state, released, weak](std::string_view key, bool prior) {
        if (prior || key != kIsFinishedKey) return;
        auto operation = weak.lock();
        // The exchange comes last, so an announcement made before the operation is really finished
        // does not use up the single release.
        if (!operation || !operation->isFinished() || released->exchange(true)) return;
        ended(state);
    });
    asynchronous->start();
}

void OperationQueue::startReady(const std::shared_ptr<State>& state) {
    std::vector<OperationRef> starting;
    {
        std::lock_guard lock(state->mutex);
        // Places are claimed under the lock, so calls from several threads cannot exceed the
        // limit. With a limit of 3, one running and four waiting, two are taken and two stay.
        while (state->running < state->maxConcurrent && !state->waiting.empty()) {
            starting.push_back(std::move(state->waiting.front()));
            state->waiting.pop_front();
            ++state->running;
        }
    }
    for (auto& operation : starting)
        state->target.async([state, operation] {
            if (operation->asynchronous) {
                // Returns without ended(): the place stays taken until the observer gives it up.
                startAsynchronous(state, operation);
                return;
            }
            // A caller holding the OperationRef may have set cancelled after it got its place.
            // Only the work is skipped; the completion still runs and the place is freed.
            if (!operation->isCancelled() && operation->work) std::move(operation->work)();
            finish(*operation);
            ended(state);
        });
}

void OperationQueue::cancelAllOperations() {
    std::deque<OperationRef> dropped;
    {
        std::lock_guard lock(state_->mutex);
        // Once swapped out, these can no longer be picked by startReady(), so each is either
        // started or dropped, never both. Completions then run without the lock and may call back
        // into the queue.
        dropped.swap(state_->waiting);
    }
    for (auto& operation : dropped) {
        operation->cancelled = true;
        if (operation->asynchronous) {
            // Cancelled before it is started, so that start() finds the mark already set.
            operation->asynchronous->cancel();
            operation->asynchronous->start();
        }
        finish(*operation);
        // Dropped operations never took a place, so they leave the group directly instead of going
        // through ended(), which would lower running.
        state_->unfinished.leave();
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished() const { state_->unfinished.wait(); }

std::size_t OperationQueue::operationCount() const {
    // One lock covers both numbers, so an operation moving from waiting to running is counted
    // once.
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size() + state_->running;
}

}  // namespace platform
