#pragma once
// The process transaction held while at least one notification interface is on screen:
// nested begin/end calls open it once and close it once; an end without a begin is ignored.
// Observers hear the opening and the closing on the main queue.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace braskappd {

class MQDaemonTransactionObserver {
public:
    virtual ~MQDaemonTransactionObserver() = default;
    virtual void daemonManagerDidBeginXPCTransaction() {}
    virtual void daemonManagerWillEndXPCTransaction() {}
};

class MQDaemonManager {
public:
    static MQDaemonManager& sharedInstance();
    // Both return at once; the change runs on the transaction queue.
    void beginTransaction();
    void endTransaction();
    void addTransactionObserver(std::shared_ptr<MQDaemonTransactionObserver> observer);
    void removeTransactionObserver(const MQDaemonTransactionObserver* observer);

    // Tests: the count and state, read on the transaction queue.
    std::int32_t refCount();
    bool active();

private:
    MQDaemonManager() = default;
    const platform::Queue transactionQueue_ = platform::Queue::serial("com.tamsor.wristel.mqdaemonmanager.transactionQueue");
    std::int32_t refCount_ = 0;
    bool active_ = false;
    std::vector<std::weak_ptr<MQDaemonTransactionObserver>> observers_;
};

}  // namespace braskappd
