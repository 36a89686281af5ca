/*
 * Puts the shared clocks and reactor on virtual time for the life of one object, and hands its
 * requests to move time to the driver. On entry and on exit the clocks switch first and the
 * reactor re-arms afterwards, so it arms against the clocks now in force. Timers still pending at
 * the end are dropped before the switch back.
 */
#include "platform/dispatch/VirtualTime.h"

#include <atomic>
#include <cmath>

#include "common/core/Time.h"
#include "platform/dispatch/Clocks.h"
#include "platform/dispatch/ThreadSupport.h"
#include "platform/dispatch/Reactor.h"
#include "platform/dispatch/VirtualTimeDriver.h"

namespace platform {

namespace {
std::atomic<bool> gActive{false};

std::int64_t wallNanos(common::Date date) { return std::llround(common::unixFromDate(date) * 1e9); }

void rearmAll() {
    for (Clock clock : {Clock::Wall, Clock::Uptime, Clock::Continuous}) detail::Reactor::shared().rearm(clock);
}
}  // namespace

VirtualTime::VirtualTime() {
    // The exchange tests and sets in one step, so two threads cannot both pass.
    if (gActive.exchange(true)) detail::crash("only one VirtualTime may exist at a time");
    detail::Clocks::shared().enableVirtual(wallNanos(common::now()));
    rearmAll();
}

VirtualTime::~VirtualTime() {
    // Deadlines taken on virtual clocks mean nothing on the real ones.
    detail::Reactor::shared().clearTimers();
    detail::Clocks::shared().disableVirtual();
    rearmAll();
    // Cleared last, so another instance cannot begin during the teardown.
    gActive.store(false);
}

void VirtualTime::advance(Duration delta) { detail::runVirtualTime(delta, false); }
bool VirtualTime::advanceToNextTimer() { return detail::fireNextTimer(); }
void VirtualTime::runUntilIdle() { detail::runUntilIdle(); }
void VirtualTime::setWallClock(common::Date wallTime) { detail::Clocks::shared().setVirtualWall(wallNanos(wallTime)); }
bool VirtualTime::active() { return gActive.load(); }

}  // namespace platform
