/*
 * Counts begin and end calls and keeps one platform transaction open while the count is above
 * zero. The count, the active flag and the observer list are used on one serial queue, so calls
 * from several threads take effect one after another. Observer callbacks are passed from there to
 * the main queue.
 */
#include "daemons/braskappd/MQDaemonManager.h"

#include <algorithm>

#include "daemons/braskappd/MQLog.h"
#include "platform/ipc/Transaction.h"

namespace braskappd {

MQDaemonManager& MQDaemonManager::sharedInstance() {
    static MQDaemonManager* manager = new MQDaemonManager();
    return *manager;
}

void MQDaemonManager::beginTransaction() {
    transactionQueue_.async([this] {
        // Begin, begin, end, end takes the count through 1, 2, 1, 0: the first call opens the
        // transaction and the last closes it.
        if (refCount_ == 0) {
            active_ = true;
            MQ_LOG(kMQDefaultLog, "calling xpc_transaction_begin()");
            platform::ipc::beginTransaction();
            for (const auto& weak : observers_)
                platform::Queue::main().async([weak] {
                    // Locked when the block runs, so an observer released in the meantime is
                    // skipped.
                    if (auto observer = weak.lock()) observer->daemonManagerDidBeginXPCTransaction();
                });
        }
        ++refCount_;
    });
}

void MQDaemonManager::endTransaction() {
    transactionQueue_.async([this] {
        // A count below zero would make the next begin miss the zero test above and open nothing.
        if (refCount_ <= 0) return;
        if (--refCount_ == 0 && active_) {
            for (const auto& weak : observers_)
                platform::Queue::main().async([weak] {
                    if (auto observer = weak.lock()) observer->daemonManagerWillEndXPCTransaction();
                });
            MQ_LOG(kMQDefaultLog, "calling xpc_transaction_end()");
            platform::ipc::endTransaction();
            active_ = false;
        }
    });
}

// Kept weakly: the caller must hold the observer for as long as it wants callbacks.
void MQDaemonManager::addTransactionObserver(std::shared_ptr<MQDaemonTransactionObserver> observer) {
    transactionQueue_.sync([&] { observers_.push_back(observer); });
}

void MQDaemonManager::removeTransactionObserver(const MQDaemonTransactionObserver* observer) {
    transactionQueue_.sync([&] {
        std::erase_if(observers_, [&](const auto& weak) {
            auto held = weak.lock();
            // Entries whose observer has died are dropped in the same pass.
            return !held || held.get() == observer;
        });
    });
}

std::int32_t MQDaemonManager::refCount() {
    return transactionQueue_.syncValue([&] { return refCount_; });
}

bool MQDaemonManager::active() {
    return transactionQueue_.syncValue([&] { return active_; });
}

}  // namespace braskappd
