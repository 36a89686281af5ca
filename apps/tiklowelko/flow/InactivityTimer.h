#pragma once
// The setup's inactivity timer: while the setup app sits unfinished in the background with the
// device off its charger, a waking timer of the persistent-connection service shuts the device
// down after the inactivity interval (3 hours; 30 s with "OYSetupTestInactivityShutdown"; 12
// hours on internal builds with a camera user-testing identifier). A firing whose start date is
// missing or more than twice the interval away (the clock jumped) re-arms instead. The setup
// controller owns it and forwards its battery-state and time-change notices. Main thread.

#include <functional>
#include <memory>
#include <optional>

#include "common/value/Value.h"

namespace platform::connectiontimers {
class ConnectionTimer;
}

namespace tiklowelko {

inline constexpr const char* kInactivityTimerServiceIdentifier = "com.tamsor.oberinwelko.inactivitytimer";

class SetupInactivityTimer {
public:
    // `releaseScreenAssertion` is the app delegate's, run before the shut-down.
    explicit SetupInactivityTimer(std::function<void()> releaseScreenAssertion = {});
    ~SetupInactivityTimer();
    SetupInactivityTimer(const SetupInactivityTimer&) = delete;
    SetupInactivityTimer& operator=(const SetupInactivityTimer&) = delete;

    static double inactivityInterval();
    // Arms when none runs, the app is in the background, the registry is not in compatibility
    // state 2, the device is unplugged and the setup has not finished all its steps.
    void checkAndStartInactivityTimer();
    void stopInactivityTimer();
    void resetInactivityTimer();
    void batteryStateDidChange();
    void significantTimeChange();

    bool armed() const { return timer_ != nullptr; }
    const std::optional<common::Date>& inactivityTimerStartDate() const { return startDate_; }
    const platform::connectiontimers::ConnectionTimer* inactivityTimer() const { return timer_.get(); }

private:
    void inactivityTimerFired();

    std::unique_ptr<platform::connectiontimers::ConnectionTimer> timer_;
    std::optional<common::Date> startDate_;
    std::function<void()> releaseScreenAssertion_;
    std::shared_ptr<SetupInactivityTimer*> self_ = std::make_shared<SetupInactivityTimer*>(this);
};

}  // namespace tiklowelko
