#pragma once
// Remembers items for a fixed time: each lives `ttlInSeconds` from its latest addition. A timer
// that runs only while items are held sweeps every 1.2 x the time-to-live and tells the delegate
// which items expired. Confined to the queue it is made with; the delegate is not owned.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/WeakRef.h"

namespace zepd {

class ZEPTTLCollection;

// When one item leaves the collection. Never changed once made: a copy is the same shared object.
class ZEPTTLCollectionItemInfo {
public:
    explicit ZEPTTLCollectionItemInfo(common::Date evictionDate) : evictionDate_(evictionDate) {}
    common::Date evictionDate() const { return evictionDate_; }
    // "<ZEPTTLCollectionItemInfo: 0x...> eviction date: <date>"
    std::string description() const;

private:
    common::Date evictionDate_;
};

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
    // The item's info while it is held; null otherwise.
    std::shared_ptr<const ZEPTTLCollectionItemInfo> itemInfo(const common::Value& item) const;
    void setDelegate(ZEPTTLCollectionDelegate* delegate);
    double ttlInSeconds() const { return ttlInSeconds_; }

private:
    void startEvictionTimerIfNeeded();
    void stopEvictionTimerIfEmpty();
    void performEvictionSweep();

    platform::QueueChecker checker_;
    platform::Queue queue_;
    double ttlInSeconds_;
    std::unordered_map<common::Value, std::shared_ptr<const ZEPTTLCollectionItemInfo>> evictionDates_;
    platform::Timer evictionTimer_;
    ZEPTTLCollectionDelegate* delegate_ = nullptr;
    platform::WeakFactory<ZEPTTLCollection> weakFactory_;
};

}  // namespace zepd
