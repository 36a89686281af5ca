#pragma once
// A queue of operations run on a global queue, at most `maxConcurrent` at once, in the order
// added. Cancelling drops the operations not yet started (each one's completion still runs;
// running ones finish); waiting blocks until every operation added so far has ended.
// An operation's completion runs once, right after its work, or on the cancelling thread for
// an operation dropped before it started. An asynchronous operation (AsynchronousOperation.h)
// is started in its turn and holds its place until it announces that it finished; one dropped
// by cancelling is marked cancelled and started on the cancelling thread, so that it finishes
// itself. Thread-safe.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/core/Callback.h"
#include "platform/dispatch/AsynchronousOperation.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"

namespace platform {

class OperationQueue {
public:
    struct Operation {
        common::OnceCallback<void()> work;
        common::OnceCallback<void()> completion;
        std::atomic<bool> cancelled{false};
        std::shared_ptr<AsynchronousOperation> asynchronous;
        bool isCancelled() const { return cancelled.load(); }
    };
    using OperationRef = std::shared_ptr<Operation>;

    OperationQueue(std::string name, std::size_t maxConcurrent, QualityOfService qos = QualityOfService::Default);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const std::string& name() const { return name_; }
    OperationRef addOperation(common::OnceCallback<void()> work, common::OnceCallback<void()> completion = {});
    void addOperation(std::shared_ptr<AsynchronousOperation> operation);
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished() const;
    // Added and not yet ended.
    std::size_t operationCount() const;

private:
    struct State;
    static void startReady(const std::shared_ptr<State>& state);
    static void startAsynchronous(const std::shared_ptr<State>& state, const OperationRef& operation);
    static void ended(const std::shared_ptr<State>& state);
    void enqueue(OperationRef operation);

    std::string name_;
    std::shared_ptr<State> state_;
};

}  // namespace platform
