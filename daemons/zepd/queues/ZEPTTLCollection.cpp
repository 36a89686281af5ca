#include "daemons/zepd/queues/ZEPTTLCollection.h"

#include <chrono>

namespace zepd {
namespace {

platform::Duration seconds(double value) {
    return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(value));
}

}  // namespace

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
    evictionDates_.insert_or_assign(item, platform::clockNow(platform::Clock::Wall) + seconds(ttlInSeconds_).count());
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
    const std::int64_t now = platform::clockNow(platform::Clock::Wall);
    std::vector<common::Value> expired;
    for (auto it = evictionDates_.begin(); it != evictionDates_.end();) {
        if (it->second < now) {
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
