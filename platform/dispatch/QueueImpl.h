#pragma once
// The machinery behind Queue. A queue with runnable work asks its target to run it: a serial
// queue submits one drain at a time (which runs a batch of its blocks in FIFO order and then
// resubmits itself if more are waiting); a concurrent queue submits each block, holding back
// everything behind a barrier until the blocks before it finished. Root queues hand work to the
// worker pool; the main queue to the main thread.
//
// sync() takes the queue on the caller's thread when it and its target chain are idle;
// otherwise it queues a hand-over item: the thread that reaches it parks, holding the queue,
// while the caller runs the block.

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

// Marks the calling thread as running on `queue` (and so on its whole target chain).
class QueueFrame {
public:
    explicit QueueFrame(QueueImpl* queue);
    ~QueueFrame();
    QueueFrame(const QueueFrame&) = delete;
    QueueFrame& operator=(const QueueFrame&) = delete;

    static const QueueFrame* top();
    QueueImpl* queue() const { return queue_; }
    const QueueFrame* previous() const { return previous_; }

private:
    QueueImpl* queue_;
    const QueueFrame* previous_;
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
    void drain();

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

    bool runnableLocked() const { return !inactive_ && suspendCount_ == 0; }
    void updatePausedLocked();
    // A running drain stops before its next block: the queue was suspended (or the run loop of
    // the main queue was asked to stop).
    bool interrupted() const;
    void enqueue(WorkItem item);
    // Collects what may start now; the caller submits it after unlocking.
    struct Starts {
        bool drain = false;
        std::vector<WorkItem> tasks;
    };
    Starts pumpLocked();
    void start(Starts starts);
    void submitDrain();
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
    std::vector<WorkItem> spareBatch_;  // storage a drain reuses for its batch
    std::atomic<bool> paused_{false};  // !runnableLocked(), readable without the lock
    bool inactive_;
    int suspendCount_ = 0;
    // Serial: a drain is submitted or running, or a sync caller holds the queue.
    // Concurrent: a barrier is submitted or running.
    bool exclusive_ = false;
    int running_ = 0;  // concurrent: blocks submitted and not finished
    std::map<const void*, std::shared_ptr<void>> specifics_;
};

}  // namespace platform::detail
