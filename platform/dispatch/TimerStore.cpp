/*
 * Holds each pending timer in a map by id and in two sorted sets of (time, id) pairs. add(),
 * remove() and clear() change all three together. The times kept in the entry are the keys that
 * find its set members again, so they must stay as they were when added.
 */
#include "platform/dispatch/TimerStore.h"

#include <limits>

namespace platform::detail {

void TimerStore::add(std::uint64_t id, std::int64_t deadline, std::int64_t leeway, Fire fire) {
    // Saturates at the largest value: a deadline 10 below it with a leeway of 50 gives the maximum
    // itself.
    const std::int64_t latest =
        leeway > std::numeric_limits<std::int64_t>::max() - deadline ? std::numeric_limits<std::int64_t>::max()
                                                                     : deadline + leeway;
    entries_.emplace(id, Entry{deadline, latest, std::move(fire)});
    byDeadline_.emplace(deadline, id);
    byLatest_.emplace(latest, id);
}

bool TimerStore::remove(std::uint64_t id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    byDeadline_.erase({it->second.deadline, id});
    byLatest_.erase({it->second.latest, id});
    entries_.erase(it);
    return true;
}

std::vector<TimerStore::Fire> TimerStore::takeDue(std::int64_t now) {
    std::vector<Fire> due;
    while (!byDeadline_.empty() && byDeadline_.begin()->first <= now) {
        auto id = byDeadline_.begin()->second;
        auto it = entries_.find(id);
        // Moved out first, because remove() destroys the entry that holds it.
        due.push_back(std::move(it->second.fire));
        remove(id);
    }
    return due;
}

std::optional<std::int64_t> TimerStore::earliestLatest() const {
    if (byLatest_.empty()) return std::nullopt;
    return byLatest_.begin()->first;
}

std::optional<std::int64_t> TimerStore::earliestDeadline() const {
    if (byDeadline_.empty()) return std::nullopt;
    return byDeadline_.begin()->first;
}

void TimerStore::clear() {
    entries_.clear();
    byDeadline_.clear();
    byLatest_.clear();
}

}  // namespace platform::detail
