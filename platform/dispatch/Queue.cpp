/*
 * Implements the Queue handle as a thin layer over a shared QueueImpl, which does the queueing,
 * running and state keeping. Calls on a handle pass through checked(), so a null one crashes with
 * a message instead of being dereferenced. What is decided here is the default target, which queue
 * counts as current, and how delayed blocks travel through the Reactor's timers.
 * ScopedBlockingWait at the end reports blocked workers to the pool.
 */
#include "platform/dispatch/Queue.h"

#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/QueueImpl.h"
#include "platform/dispatch/Reactor.h"
#include "platform/dispatch/WorkerPool.h"

namespace platform {

using detail::QueueImpl;

namespace {
QueueImpl& checked(const std::shared_ptr<QueueImpl>& impl) {
    if (!impl) detail::crash("operation on a null queue");
    return *impl;
}
}  // namespace

Queue Queue::serial(std::string label, QualityOfService qos) {
    return create(std::move(label), {.kind = QueueKind::Serial, .qos = qos});
}

Queue Queue::concurrent(std::string label, QualityOfService qos) {
    return create(std::move(label), {.kind = QueueKind::Concurrent, .qos = qos});
}

Queue Queue::create(std::string label, QueueAttributes attributes) {
    // Without a target the queue hangs under the root of its quality of service. With one, work
    // reaches the pool at the target's quality of service, not this queue's.
    auto target = attributes.target ? attributes.target.impl() : QueueImpl::root(attributes.qos);
    return Queue(std::make_shared<QueueImpl>(std::move(label), attributes.kind, attributes.qos,
                                             QueueImpl::Role::Ordinary, std::move(target), attributes.activation));
}

Queue Queue::serialTargeting(std::string label, const Queue& target) {
    // Reading target.qos() crashes on a null target, so this never falls back to a root queue.
    return create(std::move(label), {.kind = QueueKind::Serial,
                                     .qos = target.qos(),
                                     .activation = Activation::Inactive,
                                     .target = target});
}

Queue Queue::main() { return Queue(QueueImpl::main()); }
Queue Queue::global(QualityOfService qos) { return Queue(QueueImpl::root(qos)); }

std::optional<Queue> Queue::current() {
    // Frames hold raw pointers; shared_from_this() turns the innermost one into an owning handle.
    if (const detail::QueueFrame* frame = detail::QueueFrame::top()) return Queue(frame->queue()->shared_from_this());
    if (detail::isMainThread()) return main();
    return std::nullopt;
}

std::string Queue::currentLabel() {
    auto queue = current();
    return queue ? queue->label() : std::string();
}

const std::string& Queue::label() const { return checked(impl_).label(); }
QualityOfService Queue::qos() const { return checked(impl_).qos(); }
QueueKind Queue::kind() const { return checked(impl_).kind(); }
bool Queue::isCurrent() const { return checked(impl_).heldByCurrentThread(); }

void Queue::async(Block block) const { checked(impl_).async(std::move(block), false); }
void Queue::sync(Block block) const { checked(impl_).sync(std::move(block), false); }
void Queue::asyncAndWait(Block block) const { checked(impl_).asyncAndWait(std::move(block), false); }
void Queue::barrierAsync(Block block) const { checked(impl_).async(std::move(block), true); }
void Queue::barrierSync(Block block) const { checked(impl_).sync(std::move(block), true); }

void Queue::after(Duration delay, Block block) const { afterDeadline(Deadline::after(delay), std::move(block)); }

void Queue::afterDeadline(Deadline deadline, Block block) const {
    // Reports a null handle at the call, not later when the timer fires.
    checked(impl_);
    // Such a deadline never arrives, so the block is dropped without running.
    if (deadline.isDistantFuture()) return;
    detail::Reactor::shared().addTimer(deadline.clock, deadline.nanos, 0,
                                       [queue = *this, block = std::move(block)]() mutable {
                                           // The captured handle keeps the queue alive until the
                                           // timer fires; the block then queues behind whatever is
                                           // already there.
                                           queue.async(std::move(block));
                                       });
}

void Queue::activate() const { checked(impl_).activate(); }
void Queue::suspend() const { checked(impl_).suspend(); }
void Queue::resume() const { checked(impl_).resume(); }
void Queue::setTarget(const Queue& target) const { checked(impl_).setTarget(target.impl()); }

void Queue::setSpecific(const void* key, std::shared_ptr<void> value) const {
    checked(impl_).setSpecific(key, std::move(value));
}

std::shared_ptr<void> Queue::specific(const void* key) const { return checked(impl_).specific(key); }

std::shared_ptr<void> Queue::currentSpecific(const void* key) {
    const detail::QueueFrame* frame = detail::QueueFrame::top();
    const QueueImpl* start = frame ? frame->queue() : (detail::isMainThread() ? QueueImpl::main().get() : nullptr);
    // The nearest value wins: if a queue and its target both set the key, the queue's own is
    // returned. Off every queue `start` is null and the loop is skipped.
    for (const QueueImpl* queue = start; queue; queue = queue->target())
        if (auto value = queue->specific(key)) return value;
    return nullptr;
}

// The answer is stored so that the destructor undoes exactly what was counted; threads outside the
// pool are not counted.
ScopedBlockingWait::ScopedBlockingWait() : counted_(detail::WorkerPool::onWorkerThread()) {
    if (counted_) detail::WorkerPool::shared().noteBlocked();
}

ScopedBlockingWait::~ScopedBlockingWait() {
    if (counted_) detail::WorkerPool::shared().noteUnblocked();
}

}  // namespace platform
