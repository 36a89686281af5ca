#include "platform/dispatch/OperationQueue.h"

#include <vector>

namespace platform {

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
    state_->maxConcurrent = maxConcurrent == 0 ? 1 : maxConcurrent;
    state_->target = Queue::global(qos);
}

OperationQueue::~OperationQueue() { cancelAllOperations(); }

OperationQueue::OperationRef OperationQueue::addOperation(common::OnceCallback<void()> work, common::OnceCallback<void()> completion) {
    auto operation = std::make_shared<Operation>();
    operation->work = std::move(work);
    operation->completion = std::move(completion);
    state_->unfinished.enter();
    {
        std::lock_guard lock(state_->mutex);
        state_->waiting.push_back(operation);
    }
    startReady(state_);
    return operation;
}

void OperationQueue::startReady(const std::shared_ptr<State>& state) {
    std::vector<OperationRef> starting;
    {
        std::lock_guard lock(state->mutex);
        while (state->running < state->maxConcurrent && !state->waiting.empty()) {
            starting.push_back(std::move(state->waiting.front()));
            state->waiting.pop_front();
            ++state->running;
        }
    }
    for (auto& operation : starting)
        state->target.async([state, operation] {
            if (!operation->isCancelled() && operation->work) std::move(operation->work)();
            finish(*operation);
            {
                std::lock_guard lock(state->mutex);
                --state->running;
            }
            state->unfinished.leave();
            startReady(state);
        });
}

void OperationQueue::cancelAllOperations() {
    std::deque<OperationRef> dropped;
    {
        std::lock_guard lock(state_->mutex);
        dropped.swap(state_->waiting);
    }
    for (auto& operation : dropped) {
        operation->cancelled = true;
        finish(*operation);
        state_->unfinished.leave();
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished() const { state_->unfinished.wait(); }

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting.size() + state_->running;
}

}  // namespace platform
