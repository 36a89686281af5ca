#pragma once
// Remembers items for a fixed time: each lives `ttlInSeconds` from its latest addition. A timer
// that runs only while items are held sweeps every 1.2 x the time-to-live and tells the delegate
// which items expired. Confined to the queue it is made with; the delegate is not owned.

#include <unordered_map>
#include <vector>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/WeakRef.h"

namespace zepd {

class ZEPTTLCollection;

class ZEPTTLCollectionDelegate {
public:
    virtual ~ZEPTTLCollectionDelegate() = default;
    virtual void ttlCollectionItemsDidExpire(ZEPTTLCollection& collection, std::vector<common::Value> items) = 0;
};

class ZEPTTLCollection {
public:
    ZEPTTLCollection(platform::Queue queue, double ttlInSeconds);
    ~ZEPTTLCollection();
    ZEPTTLCollection(const ZEPTTLCollection&) = delete;
    ZEPTTLCollection& operator=(const ZEPTTLCollection&) = delete;

    // A null item is ignored; adding an item again extends its life.
    void addItem(const common::Value& item);
    void removeItem(const common::Value& item);
    bool containsItem(const common::Value& item) const;
    std::size_t count() const;
    void setDelegate(ZEPTTLCollectionDelegate* delegate);
    double ttlInSeconds() const { return ttlInSeconds_; }

private:
    void startEvictionTimerIfNeeded();
    void stopEvictionTimerIfEmpty();
    void performEvictionSweep();

    platform::QueueChecker checker_;
    platform::Queue queue_;
    double ttlInSeconds_;
    std::unordered_map<common::Value, std::int64_t> evictionDates_;  // wall-clock nanoseconds
    platform::Timer evictionTimer_;
    ZEPTTLCollectionDelegate* delegate_ = nullptr;
    platform::WeakFactory<ZEPTTLCollection> weakFactory_;
};

}  // namespace zepd
