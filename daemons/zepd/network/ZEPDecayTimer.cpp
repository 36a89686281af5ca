/*
 * Adding a cost, asking for a decay and the firing of the timer all go through one routine, which
 * works out the drain from the time since the last adjustment, updates the cost and arms a timer
 * if none is pending. The cost and the date of its last adjustment belong together: changing one
 * without the other would drain the same time twice or lose it. currentCost() only returns the
 * stored figure, so a caller that needs a fresh one must ask for a decay first.
 */
#include "daemons/zepd/network/ZEPDecayTimer.h"

#include <algorithm>
#include <cstdio>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/dispatch/Dispatch.h"

namespace zepd {

namespace {
const common::Log kZEPDecayTimerLog{"com.tamsor.zepd", "networkmonitor"};
}  // namespace

ZEPDecayTimer::ZEPDecayTimer(std::uint32_t hourlyCostThreshold, std::uint32_t costMaximum, std::string identifier)
    : maxCost_(costMaximum), hourlyCostThreshold_(hourlyCostThreshold), lastCostDecayAdjustment_(ZEPCurrentDate()),
      identifier_(std::move(identifier)) {
    // The callbacks hold a weak reference to a flag owned by this object, so a block that is still
    // queued after destruction returns before it touches any member.
    std::weak_ptr<bool> alive = alive_;
    auto registered = platform::notify::registerHandler(
        platform::device::protocol::kSignificantTimeChangeNotification, platform::Queue::main(), [this, alive] {
            if (alive.expired()) return;
            kZEPDecayTimerLog.info("%{public}s Notified of significant time change", description());
            handleSignificantTimeChange();
        });
    if (registered) timeChange_ = std::move(*registered);
    else kZEPDecayTimerLog.error("%{public}s cannot observe time changes: %@", description(), registered.error());
}

ZEPDecayTimer::~ZEPDecayTimer() {
    *alive_ = false;
    clearTimer();
}

std::string ZEPDecayTimer::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<ZEPDecayTimer " + std::string(address) + ">";
}

void ZEPDecayTimer::addCost(std::uint32_t cost) {
    // Drains first, so that the new cost is not reduced for time that passed before it arrived.
    decayCost();
    // 64 bits: the sum of two 32-bit costs does not wrap before the cap applies.
    currentCost_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(currentCost_) + cost, maxCost_));
    kZEPDecayTimerLog.info("%{public}s:%{public}s addCost: %lu - _currentCost is now %lu", description(), identifier_,
              static_cast<unsigned long>(cost), static_cast<unsigned long>(currentCost_));
}

void ZEPDecayTimer::decayCost() {
    const common::Date now = ZEPCurrentDate();
    // Positive when the last adjustment lies in the future, as after the clock is set back. From 2
    // s on the cost is dropped; a smaller step counts as no time elapsed.
    const double t = lastCostDecayAdjustment_.seconds - now.seconds;
    if (t >= 2.0) {
        kZEPDecayTimerLog.info("%{public}s:%{public}s decay time %f is too far from the current date, throwing it out", description(),
                  identifier_, t);
        currentCost_ = 0;
        lastCostDecayAdjustment_ = now;
    } else {
        const double elapsed = t < 0 ? -t : 0;
        // Whole units only. At 1000 per hour, 420 s give 116.67, so 116 are drained; 3 s give
        // 0.83, so nothing is.
        const auto drain = static_cast<std::uint64_t>(elapsed * hourlyCostThreshold_ / 3600.0);
        const std::uint32_t before = currentCost_;
        currentCost_ = currentCost_ < drain ? 0 : static_cast<std::uint32_t>(currentCost_ - drain);
        kZEPDecayTimerLog.info("%{public}s:%{public}s decaying cost (%lu - %llu) = %lu for %f seconds", description(), identifier_,
                  static_cast<unsigned long>(before), static_cast<unsigned long long>(drain),
                  static_cast<unsigned long>(currentCost_), elapsed);
        // Less than one unit keeps the old date, so the time keeps accumulating.
        if (drain != 0) lastCostDecayAdjustment_ = now;
    }
    // A pending timer keeps its due time, however often costs are added.
    if (decayTimer_) return;
    std::weak_ptr<bool> alive = alive_;
    decayTimer_ = std::make_unique<platform::connectiontimers::ConnectionTimer>(
        kPeriod, "ZEPDecayTimer-" + description() + ":" + identifier_, platform::connectiontimers::Waking::NeverWakesSystem,
        [this, alive] {
            if (!alive.expired()) decayTimerFired();
        },
        platform::device::Device::shared());
    decayTimer_->scheduleInQueue(platform::Queue::main());
    kZEPDecayTimerLog.info("%{public}s scheduled decay timer %{public}s", description(), decayTimer_->serviceIdentifier());
}

void ZEPDecayTimer::decayTimerFired() {
    kZEPDecayTimerLog.info("%{public}s:%{public}s decay timer fired", description(), identifier_);
    // Must come before decayCost(), which arms a new timer only when none is held. The delegate
    // comes last and sees the drained cost.
    clearTimer();
    decayCost();
    if (delegate_) delegate_->decayTimerFired(*this);
}

void ZEPDecayTimer::clearTimer() {
    if (decayTimer_) decayTimer_->invalidate();
    decayTimer_.reset();
}

void ZEPDecayTimer::handleSignificantTimeChange() {
    kZEPDecayTimerLog.info("%{public}s:%{public}s Resetting cost due to significant time change note", description(), identifier_);
    // The date moves too, so the clock jump is not later drained as elapsed time.
    lastCostDecayAdjustment_ = ZEPCurrentDate();
    currentCost_ = 0;
}

}  // namespace zepd
