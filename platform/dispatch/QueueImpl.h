#pragma once
// The machinery behind Queue. A queue with runnable work asks its target to run it: a serial
// queue submits one drain at a time (which runs a batch of its blocks in FIFO order and then
// resubmits itself if more are waiting); a concurrent queue submits each block, holding back
// everything behind a barrier until the blocks before it finished. Root queues hand work to the
// worker pool; the main queue to the main thread.
//
// sync() takes the queue on the caller's thread when it and its target chain are idle;
// otherwise it queues a hand-over item and waits, needing no worker of the pool: a serial queue
// behind a root hands its drain to the first waiting caller instead of the pool (the caller
// runs the blocks ahead of its own, then its own, then passes the drain on); a concurrent queue
// behind a root lets the caller run its block once its turn comes. Anywhere else the thread that
// reaches the item parks, holding the queue and its chain, while the caller runs the block.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace platform::detail {

// Marks the calling thread as running on `queue` (and so on its whole target chain). An
// isolated frame hides the frames below it, and the main thread's hold on the main queue: a
// waiting sync caller runs other callers' blocks of the queue it drains in one, so they see only
// that queue, as on a worker.
class QueueFrame {
public:
    enum class Scope { Nested, Isolated };
    explicit QueueFrame(QueueImpl* queue, Scope scope = Scope::Nested);
    ~QueueFrame();
    QueueFrame(const QueueFrame&) = delete;
    QueueFrame& operator=(const QueueFrame&) = delete;

    static const QueueFrame* top();
    // Inside an isolated frame: the thread's own outer queues (and main) do not count.
    static bool isolated();
    QueueImpl* queue() const { return queue_; }
    const QueueFrame* previous() const { return scope_ == Scope::Isolated ? nullptr : previous_; }

private:
    QueueImpl* queue_;
    const QueueFrame* previous_;
    Scope scope_;
};

class SyncHandOff;

class QueueImpl : public std::enable_shared_from_this<QueueImpl> {
public:
    enum class Role { Ordinary, Root, Main };
    using Block = common::OnceCallback<void()>;

    QueueImpl(std::string label, QueueKind kind, QualityOfService qos, Role role, std::shared_ptr<QueueImpl> target,
              Activation activation);

    static const std::shared_ptr<QueueImpl>& root(QualityOfService qos);
    static const std::shared_ptr<QueueImpl>& main();

    const std::string& label() const { return label_; }
    QueueKind kind() const { return kind_; }
    QualityOfService qos() const { return qos_; }
    Role role() const { return role_; }
    QueueImpl* target() const { return targetRaw_.load(std::memory_order_acquire); }

    void async(Block block, bool barrier);
    void sync(Block block, bool barrier);
    void asyncAndWait(Block block, bool barrier);
    // Serial queues: runs a batch of blocks; called by whatever runs this queue's target.
    void drain() { drainAs(nullptr, nullptr); }
    // The pool's run of a drain it was given under `ticket`; nothing when a waiting sync caller
    // took the drain over meanwhile.
    void drainQueued(std::uint64_t ticket);

    void activate();
    void suspend();
    void resume();
    void setTarget(std::shared_ptr<QueueImpl> target);

    // The calling thread runs on this queue or on a queue whose target chain includes it. The
    // main thread always holds the main queue.
    bool heldByCurrentThread() const;

    // Takes this queue and its whole target chain for a block run on the calling thread, when
    // all of them are idle; leaveOnCaller() gives them back and starts what queued meanwhile.
    // The main queue is never taken this way (its blocks run on the main thread).
    bool tryEnterOnCaller(bool barrier);
    void leaveOnCaller(bool barrier);

    void setSpecific(const void* key, std::shared_ptr<void> value);
    std::shared_ptr<void> specific(const void* key) const;

private:
    struct WorkItem {
        Block block;
        std::shared_ptr<SyncHandOff> handOff;
        bool barrier = false;
    };

    // How a drain run ended: its owner ran its own sync block, may go on draining (the queue is
    // still its), or let the queue go (empty, suspended, or passed on).
    enum class DrainEnd { RanOwn, Continue, Released };

    bool runnableLocked() const { return !inactive_ && suspendCount_ == 0; }
    void itemsChangedLocked() { itemsWaiting_.store(!items_.empty()); }
    bool claim() {
        bool idle = false;
        return exclusive_.compare_exchange_strong(idle, true);
    }
    void updatePausedLocked();
    // A running drain stops before its next block: the queue was suspended (or the run loop of
    // the main queue was asked to stop).
    bool interrupted() const;
    void enqueue(WorkItem item);
    // Who runs a serial queue's next drain: a waiting sync caller, or the target (through the
    // pool, under a ticket, when the target is a root).
    struct DrainOwner {
        std::shared_ptr<SyncHandOff> waiter;
        std::uint64_t ticket = 0;
    };
    // Collects what may start now; the caller submits it after unlocking.
    struct Starts {
        bool drain = false;
        DrainOwner drainOwner;
        std::vector<WorkItem> tasks;
        std::vector<std::shared_ptr<SyncHandOff>> slots;  // sync callers whose turn came
    };
    Starts pumpLocked();
    // The first waiting sync caller when the queue sits right on a root (elsewhere its blocks
    // must run inside the target's); else the target, with a ticket for a drain the pool runs.
    DrainOwner nextDrainOwnerLocked();
    void start(Starts starts);
    // `fromPoolDrain`: the caller is the pool's run of this queue's drain, which returns to the
    // pool right after and takes the next drain itself, so no other worker need wake for it.
    void passDrain(DrainOwner owner, bool fromPoolDrain = false);
    void submitDrain(std::uint64_t ticket, bool fromPoolDrain);
    // Runs a batch of blocks; `own` is the sync caller draining (its block runs in place of its
    // item and ends the run), null for a drain from the target.
    DrainEnd drainAs(SyncHandOff* own, Block* ownBlock);
    void syncWaiting(Block block, bool barrier);
    void submitTask(WorkItem item);
    void runTask(WorkItem item);
    void runItem(WorkItem& item);
    void leaveOne(bool barrier);
    void checkNotDeadlocking(bool barrier) const;
    bool exclusive(bool barrier) const { return kind_ == QueueKind::Serial || barrier; }

    const std::string label_;
    const QueueKind kind_;
    const QualityOfService qos_;
    const Role role_;

    mutable std::mutex mutex_;
    std::shared_ptr<QueueImpl> target_;
    std::atomic<QueueImpl*> targetRaw_{nullptr};
    std::deque<WorkItem> items_;
    // Serial: the sync callers whose items wait in items_, in the same order.
    std::deque<std::shared_ptr<SyncHandOff>> waiters_;
    // Serial on a root: a drain waits in the pool under the latest ticket, for any worker.
    bool drainQueued_ = false;
    std::uint64_t drainTicket_ = 0;
    std::vector<WorkItem> spareBatch_;  // storage a drain reuses for its batch
    std::atomic<bool> paused_{false};  // !runnableLocked(), readable without the lock
    bool inactive_;
    int suspendCount_ = 0;
    // Serial: a drain is submitted, running or handed to a waiting caller, or a caller holds
    // the queue. A caller takes an idle serial queue and gives it back without the lock:
    // taking it is a compare-and-swap, which every claim of it is; its holder clears it.
    // Concurrent: a barrier is submitted or running.
    std::atomic<bool> exclusive_{false};
    // !items_.empty(), readable without the lock: a caller that took the queue so gives it back
    // to them, and one giving it back starts them.
    std::atomic<bool> itemsWaiting_{false};
    int running_ = 0;  // concurrent: blocks submitted and not finished, and callers inside
    std::map<const void*, std::shared_ptr<void>> specifics_;
};

}  // namespace platform::detail
