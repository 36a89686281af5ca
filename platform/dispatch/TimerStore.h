#pragma once
// Pending timers of one clock, ordered both by deadline (what is due) and by latest allowed
// firing (deadline plus leeway: when to wake). Waking at the earliest latest time and firing
// everything already due lets nearby timers share one wake-up. Not thread-safe: the reactor
// guards it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/core/Callback.h"

namespace platform::detail {

class TimerStore {
public:
    using Fire = common::OnceCallback<void()>;

    void add(std::uint64_t id, std::int64_t deadline, std::int64_t leeway, Fire fire);
    // False when no such timer is pending (it fired or was removed).
    bool remove(std::uint64_t id);
    // Takes every timer due at `now`, earliest deadline first.
    std::vector<Fire> takeDue(std::int64_t now);
    std::optional<std::int64_t> earliestLatest() const;
    std::optional<std::int64_t> earliestDeadline() const;
    void clear();

private:
    struct Entry {
        std::int64_t deadline;
        std::int64_t latest;
        Fire fire;
    };
    std::map<std::uint64_t, Entry> entries_;
    std::set<std::pair<std::int64_t, std::uint64_t>> byDeadline_;
    std::set<std::pair<std::int64_t, std::uint64_t>> byLatest_;
};

}  // namespace platform::detail
