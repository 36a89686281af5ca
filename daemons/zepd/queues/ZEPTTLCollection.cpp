#include "daemons/zepd/queues/ZEPTTLCollection.h"

#include <chrono>
#include <cstdio>

#include "common/core/Time.h"

namespace zepd {
namespace {

platform::Duration seconds(double value) {
    return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(value));
}

// From the wall clock's nanoseconds, so that an eviction date and a sweep's now taken at the
// same instant compare equal.
common::Date wallDate(std::int64_t nanos) { return common::dateFromUnix(static_cast<double>(nanos) / 1e9); }

}  // namespace

std::string ZEPTTLCollectionItemInfo::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<ZEPTTLCollectionItemInfo: " + std::string(address) + "> eviction date: " + common::Value(evictionDate_).description();
}

ZEPTTLCollection::ZEPTTLCollection(platform::Queue queue, double ttlInSeconds)
    : checker_(queue), queue_(queue), ttlInSeconds_(ttlInSeconds), weakFactory_(this, queue) {}

ZEPTTLCollection::~ZEPTTLCollection() {
    if (evictionTimer_) evictionTimer_.cancel();
}

void ZEPTTLCollection::setDelegate(ZEPTTLCollectionDelegate* delegate) {
    checker_.assertCurrent();
    delegate_ = delegate;
}

void ZEPTTLCollection::addItem(const common::Value& item) {
    checker_.assertCurrent();
    if (item.isNull()) return;
    evictionDates_.insert_or_assign(
        item, std::make_shared<const ZEPTTLCollectionItemInfo>(
                  wallDate(platform::clockNow(platform::Clock::Wall) + seconds(ttlInSeconds_).count())));
    startEvictionTimerIfNeeded();
}

void ZEPTTLCollection::removeItem(const common::Value& item) {
    checker_.assertCurrent();
    if (item.isNull()) return;
    evictionDates_.erase(item);
    stopEvictionTimerIfEmpty();
}

bool ZEPTTLCollection::containsItem(const common::Value& item) const {
    checker_.assertCurrent();
    return evictionDates_.contains(item);
}

std::size_t ZEPTTLCollection::count() const {
    checker_.assertCurrent();
    return evictionDates_.size();
}

std::shared_ptr<const ZEPTTLCollectionItemInfo> ZEPTTLCollection::itemInfo(const common::Value& item) const {
    checker_.assertCurrent();
    auto it = evictionDates_.find(item);
    return it == evictionDates_.end() ? nullptr : it->second;
}

void ZEPTTLCollection::startEvictionTimerIfNeeded() {
    if (evictionDates_.empty() || evictionTimer_) return;
    evictionTimer_ = platform::Timer(queue_, platform::Clock::Wall);
    evictionTimer_.setHandler([weak = weakFactory_.get()] {
        if (ZEPTTLCollection* collection = weak.get()) collection->performEvictionSweep();
    });
    // Starting now: the first sweep runs at once, before anything can have expired.
    evictionTimer_.schedule(platform::Deadline::now(platform::Clock::Wall), seconds(1.2 * ttlInSeconds_),
                            seconds(0.1 * ttlInSeconds_));
    evictionTimer_.activate();
}

void ZEPTTLCollection::stopEvictionTimerIfEmpty() {
    if (!evictionDates_.empty() || !evictionTimer_) return;
    evictionTimer_.cancel();
    evictionTimer_ = platform::Timer();
}

void ZEPTTLCollection::performEvictionSweep() {
    checker_.assertCurrent();
    const common::Date now = wallDate(platform::clockNow(platform::Clock::Wall));
    std::vector<common::Value> expired;
    for (auto it = evictionDates_.begin(); it != evictionDates_.end();) {
        if (it->second->evictionDate() < now) {
            expired.push_back(it->first);
            it = evictionDates_.erase(it);
        } else {
            ++it;
        }
    }
    if (!expired.empty() && delegate_) delegate_->ttlCollectionItemsDidExpire(*this, std::move(expired));
    stopEvictionTimerIfEmpty();
    startEvictionTimerIfNeeded();
}

}  // namespace zepd
