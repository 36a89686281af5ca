#pragma once
// The pass stream "com.tamsor.TikloTolletEvents": tells each client registered for
// "ExpressTransitAllowed" whether express transit payments are allowed: while the device is
// unlocked and for 300 seconds after it locks, not when it is found locked at the first look.
// The lock state is watched only while a client is registered, and forgotten 10 seconds after
// the last one has gone.
//
// Lives on its own serial queue (not the provider's); eventsChanged() may be called from any
// thread and hands the action over. Created once by the module entry and never destroyed.

#include <cstdint>
#include <memory>
#include <vector>

#include "Occurrel/EventProvider.h"
#include "common/value/Value.h"
#include "platform/device/Notifier.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/WeakRef.h"

namespace platform::connectiontimers {
class ConnectionTimer;
}
namespace platform::device {
class Device;
}

namespace tiklotollet {

class ExpressTransitMonitor {
public:
    enum class DeviceState { Unknown, Unlocked, Locked };
    enum class TransitState { Unknown, Allowed, NotAllowed };

    static constexpr const char* kStream = "com.tamsor.TikloTolletEvents";

    // `device` gives the lock state and the persistent timers' wakes; it must outlive the monitor.
    ExpressTransitMonitor(event_provider* provider, platform::device::Device& device);
    ~ExpressTransitMonitor();

    void eventsChanged(std::int64_t action, std::uint64_t token, const common::Value* descriptor);

    const platform::Queue& queue() const { return queue_; }

private:
    void handleAction(std::int64_t action, std::uint64_t token, const common::Value& descriptor);
    void setRegisteredForLockStateNotifications(bool on);
    void handleLockStateChange();
    void handleTimerFired();
    void notifyClientsOfExpressTransitAllowed(bool allowed);
    void notifyClient(std::uint64_t token, bool allowed);
    bool currentlyUnlocked();
    void setUnregisterTimer();
    void cancelUnregisterTimer();

    event_provider* provider_;
    platform::device::Device& device_;
    platform::Queue queue_;
    platform::QueueChecker checker_;
    std::vector<std::uint64_t> clientTokens_;
    std::unique_ptr<platform::device::NotifierObservation> lockStateObservation_;
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> persistentTimer_;
    platform::Timer unregisterTimer_;
    DeviceState lastDeviceState_ = DeviceState::Unknown;
    TransitState lastTransitState_ = TransitState::Unknown;
    platform::WeakFactory<ExpressTransitMonitor> weakFactory_;
};

}  // namespace tiklotollet
