#include "platform/dispatch/QueueImpl.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/WorkerPool.h"

namespace platform::detail {

namespace {
thread_local const QueueFrame* tTop = nullptr;
thread_local int tIsolated = 0;  // isolated frames open on this thread
thread_local const QueueImpl* tPoolDrain = nullptr;  // the queue whose drain this worker runs for the pool
// Blocks a serial drain runs before yielding its target to others.
constexpr int kDrainBatch = 64;
}  // namespace

QueueFrame::QueueFrame(QueueImpl* queue, Scope scope) : queue_(queue), previous_(tTop), scope_(scope) {
    tTop = this;
    if (scope_ == Scope::Isolated) ++tIsolated;
}
QueueFrame::~QueueFrame() {
    tTop = previous_;
    if (scope_ == Scope::Isolated) --tIsolated;
}
const QueueFrame* QueueFrame::top() { return tTop; }
bool QueueFrame::isolated() { return tIsolated > 0; }

// A one-way signal between two threads that both keep it alive.
class Signal {
public:
    // Both sides hold the signal, so the wake-up may follow the unlock.
    void raise() {
        {
            std::lock_guard lock(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    void await() {
        ScopedBlockingWait blocked;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// A sync caller's item. Its turn comes in one of three ways: the thread that reached the item
// parks, holding the queue, until the caller has run its block (Parked, then `finished`); the
// caller is handed the drain of a serial queue (Drain); or it holds one run of a concurrent
// queue (Slot).
class SyncHandOff {
public:
    enum class Turn { Waiting, Parked, Drain, Slot };

    void give(Turn turn) {
        {
            std::lock_guard lock(mutex_);
            turn_ = turn;
        }
        changed_.notify_one();
    }
    // Waits for the next turn and takes it, so a later give() is never lost.
    Turn await() {
        ScopedBlockingWait blocked;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return turn_ != Turn::Waiting; });
        return std::exchange(turn_, Turn::Waiting);
    }

    Signal finished;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Turn turn_ = Turn::Waiting;
};

QueueImpl::QueueImpl(std::string label, QueueKind kind, QualityOfService qos, Role role,
                     std::shared_ptr<QueueImpl> target, Activation activation)
    : label_(std::move(label)), kind_(kind), qos_(qos), role_(role), target_(std::move(target)),
      inactive_(activation == Activation::Inactive) {
    targetRaw_.store(target_.get(), std::memory_order_release);
    updatePausedLocked();
}

void QueueImpl::updatePausedLocked() { paused_.store(!runnableLocked(), std::memory_order_release); }

const std::shared_ptr<QueueImpl>& QueueImpl::root(QualityOfService qos) {
    static const auto* roots = [] {
        static const char* const kLabels[] = {"com.tamsor.root.background-qos", "com.tamsor.root.utility-qos",
                                              "com.tamsor.root.default-qos", "com.tamsor.root.user-initiated-qos",
                                              "com.tamsor.root.user-interactive-qos"};
        auto* all = new std::array<std::shared_ptr<QueueImpl>, 5>;
        for (std::size_t i = 0; i < all->size(); ++i)
            (*all)[i] = std::make_shared<QueueImpl>(kLabels[i], QueueKind::Concurrent, static_cast<QualityOfService>(i),
                                                    Role::Root, nullptr, Activation::Active);
        return all;
    }();
    return (*roots)[static_cast<std::size_t>(qos)];
}

const std::shared_ptr<QueueImpl>& QueueImpl::main() {
    static const auto* queue = new std::shared_ptr<QueueImpl>(std::make_shared<QueueImpl>(
        "com.tamsor.main-thread", QueueKind::Serial, QualityOfService::UserInteractive, Role::Main, nullptr,
        Activation::Active));
    return *queue;
}

bool QueueImpl::heldByCurrentThread() const {
    if (role_ == Role::Main && isMainThread() && !QueueFrame::isolated()) return true;
    for (const QueueFrame* frame = QueueFrame::top(); frame; frame = frame->previous())
        for (const QueueImpl* queue = frame->queue(); queue; queue = queue->target())
            if (queue == this) return true;
    return false;
}

void QueueImpl::checkNotDeadlocking(bool barrier) const {
    for (const QueueImpl* queue = this; queue; queue = queue->target()) {
        const bool needsWholeQueue = queue->kind_ == QueueKind::Serial || (queue == this && barrier);
        if (needsWholeQueue && queue->heldByCurrentThread())
            crash("sync onto queue \"" + label_ + "\" would deadlock: the current thread already holds \"" +
                  queue->label_ + "\"");
    }
}

// Submitting

void QueueImpl::async(Block block, bool barrier) {
    if (role_ == Role::Root) {
        WorkerPool::shared().submit(qos_, {shared_from_this(), std::move(block)});
        return;
    }
    enqueue({std::move(block), nullptr, barrier});
}

void QueueImpl::enqueue(WorkItem item) {
    Starts starts;
    {
        std::lock_guard lock(mutex_);
        const bool waiter = item.handOff && kind_ == QueueKind::Serial && role_ == Role::Ordinary;
        if (waiter) waiters_.push_back(item.handOff);
        items_.push_back(std::move(item));
        // Before the claim in pumpLocked(): a caller giving the queue back meanwhile sees it.
        itemsChangedLocked();
        starts = pumpLocked();
        if (waiter && drainQueued_ && waiters_.size() == 1) {
            // The drain still waits in the pool for a worker: this caller takes it over.
            drainQueued_ = false;
            starts.drain = true;
            starts.drainOwner = {waiters_.front(), 0};
        }
    }
    start(std::move(starts));
}

QueueImpl::Starts QueueImpl::pumpLocked() {
    Starts starts;
    // Only the main thread drains the main queue, which serialises it; a run loop nested in a
    // main-queue block drains it again from inside, so it is never marked exclusive.
    if (role_ == Role::Main) {
        starts.drain = runnableLocked() && !items_.empty();
        return starts;
    }
    if (!runnableLocked() || exclusive_) return starts;
    if (kind_ == QueueKind::Serial) {
        if (!items_.empty() && claim()) {
            starts.drain = true;
            starts.drainOwner = nextDrainOwnerLocked();
        }
        return starts;
    }
    const bool onRoot = target()->role_ == Role::Root;
    while (!items_.empty()) {
        if (items_.front().barrier) {
            if (running_ > 0) break;
            exclusive_ = true;
        }
        ++running_;
        // A sync caller behind a root runs its block itself; anywhere else a thread of the
        // target must hold the target for it.
        if (onRoot && items_.front().handOff)
            starts.slots.push_back(std::move(items_.front().handOff));
        else
            starts.tasks.push_back(std::move(items_.front()));
        items_.pop_front();
        if (exclusive_) break;
    }
    itemsChangedLocked();
    return starts;
}

QueueImpl::DrainOwner QueueImpl::nextDrainOwnerLocked() {
    if (role_ != Role::Ordinary || target()->role_ != Role::Root) return {};
    if (!waiters_.empty()) return {waiters_.front(), 0};
    drainQueued_ = true;
    return {nullptr, ++drainTicket_};
}

void QueueImpl::start(Starts starts) {
    if (starts.drain) passDrain(std::move(starts.drainOwner));
    for (WorkItem& task : starts.tasks) submitTask(std::move(task));
    for (auto& slot : starts.slots) slot->give(SyncHandOff::Turn::Slot);
}

void QueueImpl::passDrain(DrainOwner owner, bool fromPoolDrain) {
    if (!owner.waiter) {
        submitDrain(owner.ticket, fromPoolDrain);
        return;
    }
    // Counted as a pool task would be, so idle waits see no gap while the caller drains.
    WorkerPool::shared().startedOffPool();
    owner.waiter->give(SyncHandOff::Turn::Drain);
}

void QueueImpl::drainQueued(std::uint64_t ticket) {
    {
        std::lock_guard lock(mutex_);
        if (!drainQueued_ || ticket != drainTicket_) return;
        drainQueued_ = false;
    }
    const QueueImpl* outer = std::exchange(tPoolDrain, this);
    drain();
    tPoolDrain = outer;
}

void QueueImpl::submitDrain(std::uint64_t ticket, bool fromPoolDrain) {
    if (role_ == Role::Main) {
        MainThread::shared().requestDrain();
        return;
    }
    QueueImpl* target = this->target();
    if (target->role_ == Role::Root)
        WorkerPool::shared().submit(target->qos_, {shared_from_this(), {}, ticket},
                                    fromPoolDrain ? WorkerPool::Waking::CallerReturns : WorkerPool::Waking::Wake);
    else
        target->enqueue({[self = shared_from_this()] { self->drain(); }, nullptr, false});
}

void QueueImpl::submitTask(WorkItem item) {
    QueueImpl* target = this->target();
    Block run = [self = shared_from_this(), item = std::move(item)]() mutable { self->runTask(std::move(item)); };
    if (target->role_ == Role::Root)
        WorkerPool::shared().submit(target->qos_, {root(target->qos_), std::move(run)});
    else
        target->enqueue({std::move(run), nullptr, false});
}

// Running

void QueueImpl::runItem(WorkItem& item) {
    if (item.handOff) {
        item.handOff->give(SyncHandOff::Turn::Parked);
        item.handOff->finished.await();
    } else {
        std::move(item.block)();
    }
}

QueueImpl::DrainEnd QueueImpl::drainAs(SyncHandOff* own, Block* ownBlock) {
    // A nested drain (main queue) finds the spare taken and uses a fresh vector.
    std::vector<WorkItem> batch;
    {
        std::lock_guard lock(mutex_);
        if (!runnableLocked() || items_.empty()) {
            exclusive_ = false;
            return DrainEnd::Released;
        }
        batch = std::move(spareBatch_);
        // One lock for the whole batch keeps producers and the drain from trading the lock per
        // block. The main queue takes one at a time so that a run loop nested in a block still
        // finds the blocks queued after it, in order.
        const std::size_t count = std::min<std::size_t>(items_.size(), role_ == Role::Main ? 1 : kDrainBatch);
        std::move(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(count), std::back_inserter(batch));
        items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(count));
        itemsChangedLocked();
        // The waiters taken are the first ones (both lists keep the queue's order).
        for (const WorkItem& item : batch)
            if (item.handOff && !waiters_.empty() && waiters_.front() == item.handOff) waiters_.pop_front();
    }
    bool ranOwn = false;
    std::size_t ran = 0;
    while (ran < batch.size()) {
        if (ran > 0 && interrupted()) break;
        WorkItem& item = batch[ran++];
        if (own && item.handOff.get() == own) {
            QueueFrame frame(this);
            std::move(*ownBlock)();
            ranOwn = true;
            break;
        }
        QueueFrame frame(this, own ? QueueFrame::Scope::Isolated : QueueFrame::Scope::Nested);
        runItem(item);
    }
    DrainOwner next;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = batch.size(); i-- > ran;) {
            if (batch[i].handOff) waiters_.push_front(batch[i].handOff);
            items_.push_front(std::move(batch[i]));
        }
        itemsChangedLocked();
        batch.clear();
        spareBatch_ = std::move(batch);
        if (!runnableLocked() || items_.empty()) {
            exclusive_ = false;
            return ranOwn ? DrainEnd::RanOwn : DrainEnd::Released;
        }
        // A caller still short of its own block goes on; it needs no target's turn.
        if (own && !ranOwn) return DrainEnd::Continue;
        next = nextDrainOwnerLocked();
    }
    // More is waiting: stay exclusive and let the target interleave other work first.
    passDrain(std::move(next), own == nullptr && tPoolDrain == this);
    return ranOwn ? DrainEnd::RanOwn : DrainEnd::Released;
}

bool QueueImpl::interrupted() const {
    return paused_.load(std::memory_order_acquire) || (role_ == Role::Main && MainThread::shared().stopRequested());
}

void QueueImpl::runTask(WorkItem item) {
    {
        QueueFrame frame(this);
        runItem(item);
    }
    Starts starts;
    {
        std::lock_guard lock(mutex_);
        --running_;
        if (item.barrier) exclusive_ = false;
        starts = pumpLocked();
    }
    start(std::move(starts));
}

// Waiting

bool QueueImpl::tryEnterOnCaller(bool barrier) {
    if (role_ != Role::Ordinary) return false;
    if (kind_ == QueueKind::Serial) {
        if (!claim()) return false;
        // Taken while paused, or with items that came first (queued, or queueing right now):
        // they go first.
        if (paused_.load(std::memory_order_acquire) || itemsWaiting_.load()) {
            leaveOne(barrier);
            return false;
        }
    } else {
        std::lock_guard lock(mutex_);
        if (!runnableLocked() || !items_.empty() || exclusive_) return false;
        if (exclusive(barrier)) {
            if (running_ > 0) return false;
            exclusive_ = true;
        }
        ++running_;
    }
    // The target must be free too: this queue's blocks run inside the target's.
    QueueImpl* target = this->target();
    if (target->role_ == Role::Root) return true;
    if (target->role_ == Role::Ordinary && target->tryEnterOnCaller(false)) return true;
    leaveOne(barrier);
    return false;
}

void QueueImpl::leaveOnCaller(bool barrier) {
    leaveOne(barrier);
    QueueImpl* target = this->target();
    if (target->role_ == Role::Ordinary) target->leaveOnCaller(false);
}

void QueueImpl::leaveOne(bool barrier) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (kind_ == QueueKind::Serial) {
        exclusive_.store(false);
        // Mostly nothing waits: the queue was idle when the caller took it. Against enqueue(),
        // which queues and then claims the queue: this sees the item, or that claim succeeds.
        if (!itemsWaiting_.load()) return;
        lock.lock();
    } else {
        lock.lock();
        --running_;
        if (barrier) exclusive_ = false;
        if (items_.empty()) return;
    }
    Starts starts = pumpLocked();
    lock.unlock();
    if (starts.drain || !starts.tasks.empty() || !starts.slots.empty()) start(std::move(starts));
}

void QueueImpl::sync(Block block, bool barrier) {
    if (role_ == Role::Root) {
        QueueFrame frame(this);
        std::move(block)();
        return;
    }
    checkNotDeadlocking(barrier);
    if (role_ == Role::Main) {
        asyncAndWait(std::move(block), barrier);
        return;
    }
    if (tryEnterOnCaller(barrier)) {
        {
            QueueFrame frame(this);
            std::move(block)();
        }
        leaveOnCaller(barrier);
        return;
    }
    syncWaiting(std::move(block), barrier);
}

void QueueImpl::syncWaiting(Block block, bool barrier) {
    auto handOff = std::make_shared<SyncHandOff>();
    enqueue({nullptr, handOff, barrier});
    for (;;) {
        switch (handOff->await()) {
        case SyncHandOff::Turn::Parked:
            {
                QueueFrame frame(this);
                std::move(block)();
            }
            handOff->finished.raise();
            return;
        case SyncHandOff::Turn::Slot:
            {
                QueueFrame frame(this);
                std::move(block)();
            }
            leaveOne(barrier);
            return;
        case SyncHandOff::Turn::Drain: {
            DrainEnd end;
            do end = drainAs(handOff.get(), &block);
            while (end == DrainEnd::Continue);
            WorkerPool::shared().finishTask();
            if (end == DrainEnd::RanOwn) return;
            // Suspended before reaching this caller: its item waits again for the next drain.
            break;
        }
        case SyncHandOff::Turn::Waiting: break;
        }
    }
}

void QueueImpl::asyncAndWait(Block block, bool barrier) {
    if (role_ != Role::Root) checkNotDeadlocking(barrier);
    auto done = std::make_shared<Signal>();
    Block run = [block = std::move(block), done]() mutable {
        std::move(block)();
        done->raise();
    };
    if (role_ == Role::Root)
        async(std::move(run), false);
    else
        enqueue({std::move(run), nullptr, barrier});
    done->await();
}

// State

void QueueImpl::activate() {
    Starts starts;
    {
        std::lock_guard lock(mutex_);
        if (!inactive_) return;
        inactive_ = false;
        updatePausedLocked();
        starts = pumpLocked();
    }
    start(std::move(starts));
}

void QueueImpl::suspend() {
    if (role_ == Role::Root) return;
    std::lock_guard lock(mutex_);
    ++suspendCount_;
    updatePausedLocked();
}

void QueueImpl::resume() {
    if (role_ == Role::Root) return;
    Starts starts;
    {
        std::lock_guard lock(mutex_);
        if (suspendCount_ == 0) {
            if (!inactive_) crash("queue \"" + label_ + "\" resumed more often than suspended");
            inactive_ = false;
        } else {
            --suspendCount_;
        }
        updatePausedLocked();
        starts = pumpLocked();
    }
    start(std::move(starts));
}

void QueueImpl::setTarget(std::shared_ptr<QueueImpl> target) {
    if (role_ != Role::Ordinary) crash("the target of \"" + label_ + "\" cannot change");
    for (const QueueImpl* queue = target.get(); queue; queue = queue->target())
        if (queue == this) crash("targeting \"" + target->label_ + "\" would make \"" + label_ + "\" its own target");
    std::lock_guard lock(mutex_);
    if (!inactive_ && (exclusive_ || running_ > 0 || !items_.empty()))
        crash("the target of \"" + label_ + "\" changed while it had work");
    target_ = std::move(target);
    targetRaw_.store(target_.get(), std::memory_order_release);
}

void QueueImpl::setSpecific(const void* key, std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    if (value)
        specifics_[key] = std::move(value);
    else
        specifics_.erase(key);
}

std::shared_ptr<void> QueueImpl::specific(const void* key) const {
    std::lock_guard lock(mutex_);
    auto it = specifics_.find(key);
    return it == specifics_.end() ? nullptr : it->second;
}

}  // namespace platform::detail
