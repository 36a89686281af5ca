#pragma once
// The in-car variant of the app-usage listener: counts, per app, how often and how long it is
// primary on the phone's main display and on the car's display while a car display is
// attached. Both monitors' updates are handled on the listener's own serial queue.

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/shell/DisplayLayoutMonitor.h"

namespace kmevents {

class KMApplicationStateChangeEventListenerDrivelle {
public:
    // Follows the two displays' monitors (main and car), which must outlive the listener.
    KMApplicationStateChangeEventListenerDrivelle(platform::shell::DisplayLayoutMonitor& mainMonitor,
                                                  platform::shell::DisplayLayoutMonitor& carMonitor);
    // Stops observing; updates already queued still run.
    ~KMApplicationStateChangeEventListenerDrivelle();
    KMApplicationStateChangeEventListenerDrivelle(const KMApplicationStateChangeEventListenerDrivelle&) = delete;
    KMApplicationStateChangeEventListenerDrivelle& operator=(const KMApplicationStateChangeEventListenerDrivelle&) = delete;

    const platform::Queue& queue() const { return queue_; }
    // On queue(): a car display is attached (its layout has bounds).
    bool drivelleAvailable() const;
    // On queue(): a new layout of one of the displays.
    void layoutUpdated(const platform::shell::DisplayLayout& layout);

private:
    // The app primary on one display and since when (monotonic seconds).
    struct Primary {
        std::optional<std::string> identifier;
        double since = 0;
    };
    void countPrimaries(const platform::shell::DisplayLayout& layout, Primary& primary, const char* activationPrefix,
                        const char* activeTimePrefix, double t);

    platform::Queue queue_ = platform::Queue::serial("com.tamsor.KMDrivelleSessions", platform::QualityOfService::Utility);
    platform::QueueChecker checker_{queue_};
    platform::shell::DisplayLayoutMonitor& mainMonitor_;
    platform::shell::DisplayLayoutMonitor& carMonitor_;
    platform::shell::DisplayLayoutMonitor::ObserverId mainObserver_ = 0;
    platform::shell::DisplayLayoutMonitor::ObserverId carObserver_ = 0;
    Primary phone_;
    Primary car_;
};

}  // namespace kmevents
