#include "platform/dispatch/DispatchTime.h"

#include <cmath>
#include <limits>

#include "common/core/Time.h"
#include "platform/dispatch/Clocks.h"
#include "platform/dispatch/Reactor.h"

namespace platform {

namespace {
constexpr std::int64_t kDistantFuture = std::numeric_limits<std::int64_t>::max();
}

Deadline Deadline::now(Clock clock) { return {clock, clockNow(clock)}; }

Deadline Deadline::after(Duration delay, Clock clock) {
    const std::int64_t now = clockNow(clock);
    const std::int64_t delta = delay.count();
    return {clock, delta > kDistantFuture - now ? kDistantFuture : now + delta};
}

Deadline Deadline::at(common::Date wallTime) {
    return {Clock::Wall, std::llround(common::unixFromDate(wallTime) * 1e9)};
}

Deadline Deadline::distantFuture(Clock clock) { return {clock, kDistantFuture}; }

bool Deadline::isDistantFuture() const { return nanos == kDistantFuture; }

std::int64_t clockNow(Clock clock) { return detail::Clocks::shared().now(clock); }

void setDeviceAsleep(bool asleep) {
    detail::Clocks::shared().setAsleep(asleep);
    detail::Reactor::shared().rearm(Clock::Uptime);
}

bool isDeviceAsleep() { return detail::Clocks::shared().asleep(); }

void noteWallClockChanged() { detail::Reactor::shared().rearm(Clock::Wall); }

}  // namespace platform
