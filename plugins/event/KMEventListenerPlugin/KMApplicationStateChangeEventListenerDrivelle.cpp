#include "KMApplicationStateChangeEventListenerDrivelle.h"

#include <cmath>

#include "libs/usageanalytics/UsageAnalytics.h"

namespace kmevents {

namespace {

using platform::shell::DisplayLayout;
using usageanalytics::KMClientAddValueForScalarKey;

double monotonicNow() { return usageanalytics::KMMachAbsoluteTimeIntervalToCFTimeInterval(usageanalytics::KMMachAbsoluteTime()); }

std::int64_t wholeSeconds(double seconds) { return std::llround(seconds); }

}  // namespace

KMApplicationStateChangeEventListenerDrivelle::KMApplicationStateChangeEventListenerDrivelle(
    platform::shell::DisplayLayoutMonitor& mainMonitor, platform::shell::DisplayLayoutMonitor& carMonitor)
    : mainMonitor_(mainMonitor), carMonitor_(carMonitor) {
    // The two monitors call back on queues of their own; the counting state lives on ours.
    // The observers are removed before the listener goes, and the destructor drains the queue.
    auto hop = [this](const DisplayLayout& layout) { queue_.async([this, layout] { layoutUpdated(layout); }); };
    mainObserver_ = mainMonitor_.addObserver(hop);
    carObserver_ = carMonitor_.addObserver(hop);
}

KMApplicationStateChangeEventListenerDrivelle::~KMApplicationStateChangeEventListenerDrivelle() {
    mainMonitor_.removeObserver(mainObserver_);
    carMonitor_.removeObserver(carObserver_);
    queue_.sync([] {});
}

bool KMApplicationStateChangeEventListenerDrivelle::drivelleAvailable() const {
    checker_.assertCurrent();
    return !carMonitor_.currentLayout().hasEmptyBounds();
}

void KMApplicationStateChangeEventListenerDrivelle::layoutUpdated(const DisplayLayout& layout) {
    checker_.assertCurrent();
    if (!drivelleAvailable() && !car_.identifier) return;
    const double t = monotonicNow();
    if (layout.displayType == platform::shell::kDisplayTypeMain) {
        countPrimaries(layout, phone_, "com.tamsor.appActivationCountDrivellePhone.", "com.tamsor.appActiveTimeDrivellePhone.", t);
    } else if (layout.displayType == platform::shell::kDisplayTypeCar) {
        countPrimaries(layout, car_, "com.tamsor.appActivationCountDrivelleCar.", "com.tamsor.appActiveTimeDrivelleCar.", t);
        // The car display went blank: the app primary there has ended its time.
        if (layout.elements.empty() && car_.identifier) {
            KMClientAddValueForScalarKey("com.tamsor.appActiveTimeDrivelleCar." + *car_.identifier, wholeSeconds(t - car_.since));
            car_ = {};
        }
    }
}

void KMApplicationStateChangeEventListenerDrivelle::countPrimaries(const DisplayLayout& layout, Primary& primary,
                                                                    const char* activationPrefix, const char* activeTimePrefix,
                                                                    double t) {
    for (const auto& element : layout.elements) {
        if (element.layoutRole != platform::shell::kLayoutRolePrimary) continue;
        const std::string id = element.bundleIdentifier.value_or(element.identifier);
        KMClientAddValueForScalarKey(activationPrefix + id, 1);
        if (primary.identifier && *primary.identifier != id)
            KMClientAddValueForScalarKey(activeTimePrefix + *primary.identifier, wholeSeconds(t - primary.since));
        primary.identifier = id;
        primary.since = t;
    }
}

}  // namespace kmevents
