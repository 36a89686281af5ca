#include "platform/dispatch/Clocks.h"

#include <algorithm>
#include <cmath>

#include "common/core/Time.h"

namespace platform::detail {

namespace {
std::int64_t readHost(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t wallOffsetNanos() { return std::llround(common::wallClockOffset() * 1e9); }
}  // namespace

Clocks& Clocks::shared() {
    static Clocks* clocks = new Clocks;  // used by detached threads until exit
    return *clocks;
}

clockid_t Clocks::hostClock(Clock clock) {
    switch (clock) {
    case Clock::Wall: return CLOCK_REALTIME;
    case Clock::Uptime: return CLOCK_MONOTONIC;
    case Clock::Continuous: return CLOCK_BOOTTIME;
    }
    return CLOCK_MONOTONIC;
}

std::int64_t Clocks::hostNow(Clock clock) const { return readHost(hostClock(clock)); }

std::int64_t Clocks::rawMonotonic() const { return virtual_ ? tick_ : hostNow(Clock::Uptime); }

std::int64_t Clocks::uptimeLocked() const { return (asleep_ ? sleepStart_ : rawMonotonic()) - slept_ + uptimeAdvance_; }

std::int64_t Clocks::now(Clock clock) const {
    std::lock_guard lock(mutex_);
    switch (clock) {
    case Clock::Wall: return virtual_ ? virtualWallBase_ + tick_ : hostNow(Clock::Wall) + wallOffsetNanos();
    case Clock::Uptime: return uptimeLocked();
    case Clock::Continuous: return (virtual_ ? tick_ : hostNow(Clock::Continuous)) + continuousAdvance_;
    }
    return 0;
}

std::optional<std::int64_t> Clocks::hostDeadline(Clock clock, std::int64_t deadline) const {
    std::lock_guard lock(mutex_);
    switch (clock) {
    case Clock::Wall: return deadline - wallOffsetNanos();
    case Clock::Uptime:
        if (asleep_) return std::nullopt;
        return deadline + slept_ - uptimeAdvance_;
    case Clock::Continuous: return deadline - continuousAdvance_;
    }
    return deadline;
}

void Clocks::setAsleep(bool asleep) {
    std::lock_guard lock(mutex_);
    if (asleep == asleep_) return;
    if (asleep)
        sleepStart_ = rawMonotonic();
    else
        slept_ += rawMonotonic() - sleepStart_;
    asleep_ = asleep;
}

bool Clocks::asleep() const {
    std::lock_guard lock(mutex_);
    return asleep_;
}

void Clocks::setAdvance(std::int64_t continuous, std::int64_t uptime) {
    std::lock_guard lock(mutex_);
    continuousAdvance_ = std::max(continuousAdvance_, continuous);
    uptimeAdvance_ = std::max(uptimeAdvance_, uptime);
}

std::int64_t Clocks::advance(Clock clock) const {
    std::lock_guard lock(mutex_);
    switch (clock) {
    case Clock::Uptime: return uptimeAdvance_;
    case Clock::Continuous: return continuousAdvance_;
    case Clock::Wall: break;
    }
    return 0;
}

void Clocks::enableVirtual(std::int64_t wallNanos) {
    std::lock_guard lock(mutex_);
    virtual_ = true;
    tick_ = 1'000'000'000;
    virtualWallBase_ = wallNanos - tick_;
    asleep_ = false;
    slept_ = 0;
}

void Clocks::disableVirtual() {
    std::lock_guard lock(mutex_);
    virtual_ = false;
    asleep_ = false;
    slept_ = 0;
}

bool Clocks::isVirtual() const {
    std::lock_guard lock(mutex_);
    return virtual_;
}

std::int64_t Clocks::tick() const {
    std::lock_guard lock(mutex_);
    return tick_;
}

void Clocks::setTick(std::int64_t tick) {
    std::lock_guard lock(mutex_);
    if (tick > tick_) tick_ = tick;
}

std::optional<std::int64_t> Clocks::tickFor(Clock clock, std::int64_t deadline) const {
    std::lock_guard lock(mutex_);
    switch (clock) {
    case Clock::Wall: return deadline - virtualWallBase_;
    case Clock::Uptime:
        if (asleep_) return std::nullopt;
        return deadline + slept_ - uptimeAdvance_;
    case Clock::Continuous: return deadline - continuousAdvance_;
    }
    return std::nullopt;
}

void Clocks::setVirtualWall(std::int64_t wallNanos) {
    std::lock_guard lock(mutex_);
    virtualWallBase_ = wallNanos - tick_;
}

}  // namespace platform::detail
