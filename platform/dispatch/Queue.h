#pragma once
// Queues: the unit of serialisation every daemon runs on. A serial queue runs one block at a
// time in FIFO order; a concurrent queue runs blocks in parallel except barriers, which run
// alone. Each queue targets another (by default the global queue of its quality of service);
// a serial target serialises every queue that targets it. Queue is a cheap shared handle: the
// queue lives while a handle, a pending block or a source refers to it.
//
// sync() runs the block on the calling thread while holding the queue; sync onto a serial queue
// the thread already holds is a deadlock and crashes with a message naming the queue.

#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "platform/dispatch/DispatchTime.h"

namespace platform {

namespace detail {
class QueueImpl;
}

enum class QualityOfService { Background, Utility, Default, UserInitiated, UserInteractive };

enum class QueueKind { Serial, Concurrent };

// Inactive queues run nothing until activate(); their target may still be changed.
enum class Activation { Active, Inactive };

struct QueueAttributes;

class Queue {
public:
    using Block = common::OnceCallback<void()>;

    // A null handle; every operation on it is a programming error.
    Queue() = default;

    static Queue serial(std::string label, QualityOfService qos = QualityOfService::Default);
    static Queue concurrent(std::string label, QualityOfService qos = QualityOfService::Default);
    static Queue create(std::string label, QueueAttributes attributes);
    // A serial queue created inactive that targets `target`.
    static Queue serialTargeting(std::string label, const Queue& target);
    // The main thread's queue, drained by RunLoop::main() or dispatchMain().
    static Queue main();
    // The shared concurrent queue of a quality of service.
    static Queue global(QualityOfService qos = QualityOfService::Default);
    // The innermost queue the calling thread runs on; the main queue on the main thread outside
    // any other; none on other threads outside queues.
    static std::optional<Queue> current();

    explicit operator bool() const { return impl_ != nullptr; }
    const std::string& label() const;
    QualityOfService qos() const;
    QueueKind kind() const;
    // True while the calling thread runs on this queue or on a queue whose target chain
    // includes it.
    bool isCurrent() const;
    // Label of the innermost current queue, or "" off every queue.
    static std::string currentLabel();

    void async(Block block) const;
    void sync(Block block) const;
    // Like sync() but the block runs on the queue's own threads (the main thread for main()).
    void asyncAndWait(Block block) const;
    // On a concurrent queue the block runs alone; on a serial queue these equal async/sync.
    void barrierAsync(Block block) const;
    void barrierSync(Block block) const;
    // Runs `block` on the queue once `delay` has passed on the uptime clock (or at `deadline`).
    void after(Duration delay, Block block) const;
    void afterDeadline(Deadline deadline, Block block) const;

    // sync() returning the block's value.
    template <class F>
    auto syncValue(F&& f) const -> decltype(f()) {
        std::optional<decltype(f())> out;
        sync([&] { out.emplace(f()); });
        return std::move(*out);
    }

    // Starts an inactive queue; a no-op on an active one.
    void activate() const;
    // Suspension counts; blocks already running finish, no new block starts until resumed.
    void suspend() const;
    void resume() const;
    // Allowed while the queue is inactive, or while nothing is queued on it or running.
    void setTarget(const Queue& target) const;

    // Values attached to a queue under a key (any unique address). specific() looks at this
    // queue only; currentSpecific() at the current queue and then along its target chain.
    void setSpecific(const void* key, std::shared_ptr<void> value) const;
    std::shared_ptr<void> specific(const void* key) const;
    static std::shared_ptr<void> currentSpecific(const void* key);

    const std::shared_ptr<detail::QueueImpl>& impl() const { return impl_; }
    explicit Queue(std::shared_ptr<detail::QueueImpl> impl) : impl_(std::move(impl)) {}

    friend bool operator==(const Queue& a, const Queue& b) { return a.impl_ == b.impl_; }

private:
    std::shared_ptr<detail::QueueImpl> impl_;
};

struct QueueAttributes {
    QueueKind kind = QueueKind::Serial;
    QualityOfService qos = QualityOfService::Default;
    Activation activation = Activation::Active;
    // Null: the global queue of `qos`.
    Queue target{};
};

// Marks the calling thread as blocked (a wait on a reply, a lock held by another queue) for
// the scope's lifetime, so the worker pool may start another thread in its place. Group,
// Semaphore, Once and sync waits use it; code outside dispatch that blocks a worker should too.
class ScopedBlockingWait {
public:
    ScopedBlockingWait();
    ~ScopedBlockingWait();
    ScopedBlockingWait(const ScopedBlockingWait&) = delete;
    ScopedBlockingWait& operator=(const ScopedBlockingWait&) = delete;

private:
    bool counted_;
};

}  // namespace platform
