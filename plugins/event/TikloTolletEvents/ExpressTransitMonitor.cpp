/*
 * Turns lock notices into "allowed" or "not allowed" events for the registered tokens.
 * eventsChanged() moves each action onto the monitor's queue; the first registration starts the
 * lock observation, whose handler either notifies at once or starts the grace timer, and the
 * timer's firing withdraws the permission. lastDeviceState_ and lastTransitState_ carry what is
 * known between these steps, with Unknown meaning that the lock state has to be read afresh. The
 * state is touched on that queue alone, which the handlers assert, so it needs no lock.
 */
#include "ExpressTransitMonitor.h"

#include <algorithm>
#include <chrono>

#include "common/log/Log.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/device/Device.h"
#include "platform/keybag/KeyBag.h"

namespace tiklotollet {

namespace {

const common::Log kLog{"com.tamsor.wardex", "Payment"};

constexpr double kExpressTransitGraceSeconds = 300;
constexpr auto kUnregisterDelay = std::chrono::seconds(10);

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a new one.
const char* describe(ExpressTransitMonitor::DeviceState state) {
    switch (state) {
    case ExpressTransitMonitor::DeviceState::Unlocked: return "unlocked";
    case ExpressTransitMonitor::DeviceState::Locked: return "locked";
    case ExpressTransitMonitor::DeviceState::Unknown: break;
    }
    return "unknown";
}

}  // namespace

// checker_ and weakFactory_ are built from queue_ and so must stay declared after it. weakFactory_
// is declared last and is therefore destroyed first, ending the weak references before the other
// members go. The lock state is not read here but at the first registration.
ExpressTransitMonitor::ExpressTransitMonitor(event_provider* provider, platform::device::Device& device)
    : provider_(provider),
      device_(device),
      queue_(platform::Queue::serial(kStream)),
      checker_(queue_),
      weakFactory_(this, queue_) {
    kLog.log("Notice: TikloTollet event monitor started.");
}

// Defined here because the header only forward-declares ConnectionTimer, and unique_ptr needs the
// complete type to delete it.
ExpressTransitMonitor::~ExpressTransitMonitor() = default;

// The descriptor is copied into the block because the caller's pointer need not last until the
// block runs. Null becomes an empty Value, which is enough for a removal, as that reads only the
// token.
void ExpressTransitMonitor::eventsChanged(std::int64_t action, std::uint64_t token, const common::Value* descriptor) {
    // The monitor is never destroyed (made once by the module entry), so `this` stays valid.
    queue_.async([this, action, token, descriptor = descriptor ? *descriptor : common::Value()] {
        handleAction(action, token, descriptor);
    });
}

void ExpressTransitMonitor::handleAction(std::int64_t action, std::uint64_t token, const common::Value& descriptor) {
    checker_.assertCurrent();
    const common::Value* event = descriptor.find("Event");
    switch (action) {
    case XPC_EVENT_PROVIDER_ACTION_ADD:
        if (!event || !event->string() || *event->string() != "ExpressTransitAllowed") {
            kLog.log("Warning: Attempt to register for unknown event %@", event);
            return;
        }
        kLog.log("Notice: Adding token %lld", static_cast<long long>(token));
        // Stored before watching starts, because the first look notifies the tokens in this list
        // and would otherwise miss the new one.
        clientTokens_.push_back(token);
        cancelUnregisterTimer();
        // With a known state only the newcomer is told, since the others have heard it already.
        // The answer comes from the transit state, not the device state: a client joining 100
        // seconds after a lock is still told it is allowed.
        if (lastDeviceState_ != DeviceState::Unknown) {
            kLog.log("Notice: Notifying new client of express transit lock state");
            notifyClient(token, lastTransitState_ == TransitState::Allowed);
        } else {
            setRegisteredForLockStateNotifications(true);
        }
        return;
    case XPC_EVENT_PROVIDER_ACTION_REMOVE:
        kLog.log("Notice: Removing token %lld", static_cast<long long>(token));
        // Erases every copy of the token, so one removal undoes repeated adds. A removal that
        // finds the list already empty starts the ten seconds again.
        std::erase(clientTokens_, token);
        if (clientTokens_.empty()) setUnregisterTimer();
        return;
    default: kLog.log("Warning: Unknown TikloTollet action %ld", static_cast<long>(action));
    }
}

// Repeating a call with the same value does nothing, so callers need not check whether the
// observation exists.
void ExpressTransitMonitor::setRegisteredForLockStateNotifications(bool on) {
    checker_.assertCurrent();
    if (!on) {
        if (!lockStateObservation_) return;
        kLog.log("Notice: Unregistering for lock state notifications");
        lockStateObservation_.reset();
        return;
    }
    if (lockStateObservation_) return;
    kLog.log("Notice: Registering for lock state notifications");
    // The observation is a member: it ends, and its handler with it, before the monitor does.
    auto observation = device_.notifier().observe(std::string(platform::keybag::kLockStatusNotification), queue_,
                                                  [this] { handleLockStateChange(); });
    // On failure the device state stays Unknown, so the next add comes back here and tries again.
    if (!observation) {
        kLog.error("Error: Could not register for lock state notifications: %@", observation.error());
        return;
    }
    lockStateObservation_ = std::move(*observation);
    // The first look comes after the observation has started, so a change between the two is still
    // delivered to the handler.
    handleLockStateChange();
}

void ExpressTransitMonitor::handleLockStateChange() {
    checker_.assertCurrent();
    // Saved before it is overwritten below, because Unknown decides whether a locked device gets
    // the grace period.
    const DeviceState was = lastDeviceState_;
    const bool unlocked = currentlyUnlocked();
    kLog.log("Notice: Lock state change: now %{public}s, was %{public}s", unlocked ? "unlocked" : "locked", describe(was));
    lastDeviceState_ = unlocked ? DeviceState::Unlocked : DeviceState::Locked;
    if (unlocked) {
        if (persistentTimer_) {
            persistentTimer_->invalidate();
            persistentTimer_.reset();
        }
        // An unlock within the grace sends nothing, as the clients were never told otherwise.
        if (lastTransitState_ != TransitState::Allowed) notifyClientsOfExpressTransitAllowed(true);
        return;
    }
    // A device found locked at the first look gives no moment to count the grace from, so
    // permission is refused at once.
    if (was == DeviceState::Unknown) {
        notifyClientsOfExpressTransitAllowed(false);
        return;
    }
    // A repeated locked notice must not extend the grace: with a lock at 0 and another notice at
    // 100 seconds, the timer still ends at 300.
    if (persistentTimer_) return;
    kLog.log("Notice: Starting express transit allowed timer");
    // The timer is a member and never fires after it is invalidated or destroyed.
    persistentTimer_ = std::make_unique<platform::connectiontimers::ConnectionTimer>(
        kExpressTransitGraceSeconds, kStream, platform::connectiontimers::Waking::WakesSystem,
        [this] { handleTimerFired(); }, device_);
    persistentTimer_->setMinimumEarlyFireProportion(1.0);
    persistentTimer_->scheduleInQueue(queue_);
}

void ExpressTransitMonitor::handleTimerFired() {
    checker_.assertCurrent();
    kLog.log("Notice: Express transit allowed timer fired");
    // A locked notice arriving after the grace has ended starts another timer; when that one
    // fires, the state is already NotAllowed and no client is told twice.
    if (lastDeviceState_ != DeviceState::Unlocked && lastTransitState_ != TransitState::NotAllowed)
        notifyClientsOfExpressTransitAllowed(false);
    persistentTimer_->invalidate();
    // Emptied so that the next lock can start a timer; handleLockStateChange() starts none while
    // this is set.
    persistentTimer_.reset();
}

void ExpressTransitMonitor::notifyClientsOfExpressTransitAllowed(bool allowed) {
    checker_.assertCurrent();
    kLog.log("Notice: Notifying %d clients of express transit %{public}s", static_cast<int>(clientTokens_.size()),
             allowed ? "allowed" : "not allowed");
    for (std::uint64_t token : clientTokens_) notifyClient(token, allowed);
    // Kept even with no client, so one registering later is told the truth.
    lastTransitState_ = allowed ? TransitState::Allowed : TransitState::NotAllowed;
}

// Changes no state, so handleAction() can use it to tell one client without affecting the rest.
void ExpressTransitMonitor::notifyClient(std::uint64_t token, bool allowed) {
    checker_.assertCurrent();
    common::Value event(common::Dictionary{{"ExpressTransitAllowed", allowed}});
    (void)xpc_event_provider_token_fire(provider_, token, &event);
}

bool ExpressTransitMonitor::currentlyUnlocked() {
    return platform::keybag::isUnlocked(platform::keybag::deviceLockState(device_));
}

void ExpressTransitMonitor::setUnregisterTimer() {
    checker_.assertCurrent();
    // Replaces a pending timer, so the delay counts from the latest removal.
    cancelUnregisterTimer();
    kLog.log("Notice: Setting unregister timer");
    unregisterTimer_ = platform::Timer::start(queue_, kUnregisterDelay, platform::Repeat::Once,
                                              [weak = weakFactory_.get()] {
                                                  kLog.log("Notice: Unregister timer fired");
                                                  ExpressTransitMonitor* monitor = weak.get();
                                                  // Looks at the list again, so that watching goes on
                                                  // if a client has registered since the timer was
                                                  // set.
                                                  if (!monitor || !monitor->clientTokens_.empty()) return;
                                                  monitor->setRegisteredForLockStateNotifications(false);
                                                  // Both states are dropped because changes go unseen
                                                  // from here on; a later client must get a fresh
                                                  // look, not an old answer.
                                                  monitor->lastDeviceState_ = DeviceState::Unknown;
                                                  monitor->lastTransitState_ = TransitState::Unknown;
                                              });
}

void ExpressTransitMonitor::cancelUnregisterTimer() {
    checker_.assertCurrent();
    if (!unregisterTimer_) return;
    kLog.log("Notice: Cancelling unregister timer");
    unregisterTimer_.cancel();
    unregisterTimer_ = {};
}

}  // namespace tiklotollet
