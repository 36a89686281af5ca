/*
 * Arms a one-shot waking timer once a series of conditions holds and, when it fires, either halts
 * the device or arms again. The timer and its start date are set and cleared together, so a
 * running timer has a date its firing can be judged by. A battery notice goes through a stop
 * followed by a fresh check, which restarts the count from zero. The conditions are tested only on
 * arming, so a change in one of them takes effect at the next stop or reset.
 */
#include "apps/tiklowelko/flow/InactivityTimer.h"

#include <cmath>

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/core/Time.h"
#include "common/prefs/Preferences.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companionsetup/SetupQueries.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/setupsupport/SetupSupport.h"
#include "platform/shell/ShellServices.h"
#include "platform/ui/Application.h"
#include "platform/ui/CurrentDevice.h"

namespace tiklowelko {

namespace {

constexpr double kNormalInterval = 10800;
constexpr double kTestInterval = 30;
constexpr double kCameraTestingInterval = 43200;
constexpr double kPlausibilityFactor = 2;

std::optional<common::Value> appDefault(const char* key) {
    auto prefs = common::prefs::Preferences::forDomain(kAppDomain);
    return prefs ? prefs->copyValue(key) : std::nullopt;
}

}  // namespace

SetupInactivityTimer::SetupInactivityTimer(std::function<void()> releaseScreenAssertion)
    : releaseScreenAssertion_(std::move(releaseScreenAssertion)) {}

SetupInactivityTimer::~SetupInactivityTimer() {
    if (timer_) timer_->invalidate();
}

double SetupInactivityTimer::inactivityInterval() {
    auto test = appDefault("OYSetupTestInactivityShutdown");
    double interval = test && test->asBool() == true ? kTestInterval : kNormalInterval;
    // The camera identifier is looked at last and overrides the test switch: with both set on an
    // internal install the result is 43200, not 30. A zero or non-integer identifier leaves the
    // earlier choice standing.
    if (platform::companionsetup::OYIsInternalInstall()) {
        auto camera = appDefault("OYCameraUserTestingID");
        if (camera && camera->asInt64().value_or(0) != 0) interval = kCameraTestingInterval;
    }
    return interval;
}

void SetupInactivityTimer::checkAndStartInactivityTimer() {
    // A running timer and its start date are kept, so calling this repeatedly does not push the
    // shut-down back.
    if (timer_) return;
    if (platform::ui::Application::shared().applicationState() != platform::ui::ApplicationState::Background) return;
    if (platform::companion::PairedDeviceRegistry::shared().compatibilityState() == platform::companion::kCompatibilityUpdate)
        return;
    if (platform::ui::CurrentDevice::current().batteryState() != platform::ui::BatteryState::Unplugged) return;
    auto finished = appDefault(platform::setupsupport::PSSetupFinishedAllStepsKey);
    if (finished && finished->asBool() == true) return;

    startDate_ = common::now();
    OYSetupLog("Setup Assistant Starting inactivity timer");
    timer_ = std::make_unique<platform::connectiontimers::ConnectionTimer>(
        inactivityInterval(), kInactivityTimerServiceIdentifier, platform::connectiontimers::Waking::WakesSystem,
        [weak = std::weak_ptr(self_)] {
            // self_ holds a pointer to this object and dies with it, so a firing delivered after
            // destruction finds nothing to lock and is dropped.
            if (auto self = weak.lock()) (*self)->inactivityTimerFired();
        },
        platform::device::Device::shared());
    timer_->setMinimumEarlyFireProportion(1.0);
    timer_->scheduleInQueue(platform::Queue::main());
}

void SetupInactivityTimer::stopInactivityTimer() {
    if (!timer_) return;
    OYSetupLog("Setup Assistant Stopping inactivity timer.");
    startDate_.reset();
    timer_->invalidate();
    timer_.reset();
}

void SetupInactivityTimer::resetInactivityTimer() {
    stopInactivityTimer();
    checkAndStartInactivityTimer();
}

void SetupInactivityTimer::batteryStateDidChange() {
    OYSetupLog("%{public}s", "-[SetupController batteryStateDidChange]");
    resetInactivityTimer();
}

void SetupInactivityTimer::significantTimeChange() { OYSetupLog("%{public}s", "-[SetupController significantTimeChange]"); }

void SetupInactivityTimer::inactivityTimerFired() {
    const double interval = inactivityInterval();
    const double elapsed = startDate_ ? common::now().seconds - startDate_->seconds : std::nan("");
    // The absolute difference catches a clock set back as well as one set forward. With a 30 s
    // interval the limit is 60 s, so a start date 90 s away is refused.
    if (startDate_ && std::fabs(elapsed) <= kPlausibilityFactor * interval) {
        OYSetupLog("Setup Assistant - Inactivity Timer Fired! Halting system.");
        stopInactivityTimer();
        if (releaseScreenAssertion_) releaseScreenAssertion_();
        platform::shell::shutDown();
        return;
    }
    OYSetupLog("Setup Assistant - Inactivity timer fired but dates were bogus (%{public}@ instead of ~%{public}@). Resetting Timeout.",
               common::Value(elapsed).description(), common::Value(interval).description());
    // The fired timer is spent: drop it before arming afresh.
    timer_.reset();
    // Cleared by hand because stopInactivityTimer, reached through the reset below, returns at
    // once when timer_ is empty.
    startDate_.reset();
    resetInactivityTimer();
}

}  // namespace tiklowelko
