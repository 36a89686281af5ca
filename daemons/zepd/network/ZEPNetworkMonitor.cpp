/*
 * Decides whether dual mode, with its second channel, should be on and whether Wi-Fi may associate
 * automatically for it. Events such as pushes, Wi-Fi readings, link changes, locking and timers
 * record what changed and queue a delayed evaluation; evaluate() then turns the recorded state
 * into a decision and passes it to the platform and the delegate. Opening and closing the second
 * channel feed back into later decisions through a piggyback count, a throttle flag and two timers
 * that space out the attempts. The state has no lock of its own, and the handlers and timers set
 * up here run on the main queue.
 */
#include "daemons/zepd/network/ZEPNetworkMonitor.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPPowerLog.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/network/PersistentInterface.h"

namespace zepd {

namespace {

const common::Log kZEPNetworkMonitorLog{"com.tamsor.zepd", "networkmonitor"};
using platform::network::WiFiManager;

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// Used for log text only; an absent setting prints as "(null)", which keeps it apart from a
// setting of 0.
std::string numberText(std::optional<double> n) {
    if (!n) return "(null)";
    char text[64];
    std::snprintf(text, sizeof text, "%g", *n);
    return text;
}

// Accepts an unsigned integer or a positive floating-point value, whose fraction is cut off. A
// missing key, another type or a negative number yields 0, so a reading without a total duration
// is later rejected as invalid.
std::uint64_t unsignedAt(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end()) return 0;
    if (auto u = it->second.asUInt64()) return *u;
    if (auto f = it->second.asDouble(); f && *f > 0) return static_cast<std::uint64_t>(*f);
    return 0;
}

// A missing or non-string entry gives no value, which processSSIDChange() treats as "nothing
// known" and not as a change of network.
std::optional<std::string> ssidOf(const common::Dictionary& d) {
    auto it = d.find(platform::network::kWiFiManagerSSIDKey);
    if (it == d.end() || !it->second.string()) return std::nullopt;
    return *it->second.string();
}

// 86400 / n seconds, 0 when n is 0.
double spacingFor(std::uint32_t perDay) { return perDay == 0 ? 0 : static_cast<double>(86400u / perDay); }

}  // namespace

ZEPNetworkMonitor::ZEPNetworkMonitor() {
    std::weak_ptr<bool> alive = alive_;
    // Each handler is wrapped in a check of the weak flag, so one already queued when the monitor
    // goes away does nothing. A failed registration is logged and the monitor runs on without that
    // event.
    auto observe = [&](std::string_view name, auto handler) {
        auto registered = platform::notify::registerHandler(name, platform::Queue::main(), [alive, handler] {
            if (!alive.expired()) handler();
        });
        if (registered) observers_.push_back(std::move(*registered));
        else kZEPNetworkMonitorLog.error("%{public}s cannot observe %{public}s: %@", description(), name, registered.error());
    };
    observe(platform::device::protocol::kSignificantTimeChangeNotification, [this] {
        kZEPNetworkMonitorLog.info("%{public}s Notified of significant time change", description());
        handleSignificantTimeChange();
    });
    observe(kZEPInternalSettingsChangedNotification, [this] { reloadDualMode(); });
    ZEPSystemMonitor& system = ZEPSystemMonitor::sharedInstance();
    system.setActive(true);
    system.setWatchesSystemLockState(true);
    system.addListener(this);
    // This only queues an evaluation. It runs later on the main queue, by which time decayTimer_,
    // which evaluate() uses without a null check, has been created below.
    reloadDualMode();
    // Drains 1000 per hour and caps at 1500, so a full cost takes an hour and a half to reach
    // zero.
    decayTimer_ = std::make_unique<ZEPDecayTimer>(1000, 1500, "ZEPNetworkMonitor");
    decayTimer_->setDelegate(this);
    WiFiManager::shared().addDelegate(this);
    // Asks the Wi-Fi manager for the current network at once, so that the first reading from that
    // same network does not count as a change.
    processSSIDChange(std::nullopt, true);
    registerForWoWNotifications();
}

ZEPNetworkMonitor::~ZEPNetworkMonitor() {
    *alive_ = false;
    // Event sources are detached before the timers are stopped, so nothing can start new work on a
    // half-destroyed monitor.
    observers_.clear();
    WiFiManager::shared().removeDelegate(this);
    ZEPSystemMonitor::sharedInstance().removeListener(this);
    // Withdraws the request made under this object's address in evaluate(); that address must not
    // stay registered once the object is gone.
    platform::network::enableWiFiAutoAssociation(false, this);
    clearTimer(connectionThrottleTimer_);
    clearTimer(piggybackConnectionTimer_);
    // The decay timer is a member and outlives this body, so its pointer back to the monitor is
    // cleared here.
    decayTimer_->setDelegate(nullptr);
}

std::string ZEPNetworkMonitor::description() const {
    char address[40];
    std::snprintf(address, sizeof address, "<ZEPNetworkMonitor: %p>", static_cast<const void*>(this));
    return address;
}

// The cost is 1000 cut by a divisor in integer division, so a larger divisor means a cheaper push.
// For rat 7 with quality 80 the divisor is 40 with CDRX and 10 without, giving 25 or 100; at
// quality 50, which does not count as high, it is 6 and the cost 166. The CDRX flag matters only
// for 7 and 8 at high quality. An unlisted rat costs the full 1000.
std::uint32_t ZEPNetworkMonitor::powerCostForPushOnRAT(std::int64_t rat, std::int64_t linkQuality, bool isLTEWithCDRX) {
    const bool high = linkQuality > 50;
    std::uint32_t divisor = 1;
    switch (rat) {
    case 0: case 2: case 9: divisor = high ? 8 : 1; break;
    case 3: case 4: case 5: divisor = high ? 18 : 1; break;
    case 7: case 8: divisor = high ? (isLTEWithCDRX ? 40 : 10) : 6; break;
    case -1: case 10: divisor = high ? 18 : 6; break;
    default: divisor = 1;
    }
    return 1000 / divisor;
}

void ZEPNetworkMonitor::notePushWithCost(std::uint32_t cost) {
    // The cost is drained to the present and capped inside addCost(), so a burst of pushes cannot
    // build up more than the cap.
    decayTimer_->addCost(cost);
    scheduleEvaluation();
}

void ZEPNetworkMonitor::setCurrentWiFiKeepAliveInterval(double interval, std::uint64_t growAttempts) {
    kZEPNetworkMonitorLog.info("%{public}s updating wifi keepAliveInterval %f  growAttempts %lu", description(), interval,
              static_cast<unsigned long>(growAttempts));
    wifiKeepAliveInterval_ = interval;
    // Only the growth since the last network change counts, so this total is compared with the
    // baseline that processSSIDChange() stores.
    wifiGrowAttempts_ = growAttempts;
    scheduleEvaluation();
}

void ZEPNetworkMonitor::setServerSupportsDualMode(bool supports) {
    kZEPNetworkMonitorLog.info("Server supports dual mode %{public}s  old value %{public}s", yesNo(supports), yesNo(serverSupportsDualMode_));
    if (supports == serverSupportsDualMode_) return;
    serverSupportsDualMode_ = supports;
    scheduleEvaluation();
}

void ZEPNetworkMonitor::setCriticalReliability(bool enabled) {
    if (enabled == criticalReliability_) return;
    kZEPNetworkMonitorLog.info("%{public}s critical reliability is now %{public}s", description(), enabled ? "enabled" : "disabled");
    criticalReliability_ = enabled;
    // Firing by hand drains the cost, restarts the timer period and comes back through
    // decayTimerFired(), which queues the evaluation.
    if (enabled) decayTimer_->forceTimerFire();
}

void ZEPNetworkMonitor::setDisableCostDrivenDualChannelAttempts(std::optional<double> number) {
    // An absent number counts as false, and so does 0; any other number is true.
    const bool value = number && *number != 0;
    kZEPNetworkMonitorLog.info("%{public}s setDisableCostDrivenDualChannelAttempts: changing from %{public}s to %{public}s (got number %{public}s)",
              description(), yesNo(disableCostDrivenDualMode_), yesNo(value), numberText(number));
    disableCostDrivenDualMode_ = value;
}

void ZEPNetworkMonitor::setCostDrivenDualChannelAttempts(std::optional<double> number) {
    // Absent means 100, anything under 51 becomes 50, and larger numbers lose their fraction, so
    // 75.9 gives 75. The upper bound keeps the conversion to 32 bits in range. The result sets the
    // length of the throttle timer: 100 a day gives 864 s.
    const std::uint32_t value = !number ? 100 : *number < 51 ? 50 : static_cast<std::uint32_t>(std::min(*number, 4294967295.0));
    kZEPNetworkMonitorLog.info("%{public}s setCostDrivenDualChannelAttempts: changing from %lu to %lu (got number %{public}s)", description(),
              static_cast<unsigned long>(maxCostDrivenConnectionsPerDay_), static_cast<unsigned long>(value), numberText(number));
    maxCostDrivenConnectionsPerDay_ = value;
}

void ZEPNetworkMonitor::setPiggybackDualChannelAttempts(std::optional<double> number) {
    // Differs from the cost-driven limit in its default: an absent number gives 50 here, which
    // makes the piggyback timer 86400 / 50 = 1728 s long. The value is also the daily budget that
    // checkPiggybackBudget() compares with the count.
    const std::uint32_t value = !number || *number < 51 ? 50 : static_cast<std::uint32_t>(std::min(*number, 4294967295.0));
    kZEPNetworkMonitorLog.info("%{public}s setPiggybackDualChannelAttempts: changing from %lu to %lu (got number %{public}s)", description(),
              static_cast<unsigned long>(maxPiggybackConnectionsPerDay_), static_cast<unsigned long>(value), numberText(number));
    maxPiggybackConnectionsPerDay_ = value;
}

void ZEPNetworkMonitor::setDisableDualModePiggybackTimer(std::optional<double> number) {
    const bool value = number && *number != 0;
    kZEPNetworkMonitorLog.info("%{public}s setDisableDualModePiggybackTimer: changing from %{public}s to %{public}s (got number %{public}s)",
              description(), yesNo(disableDualModePiggybackTimer_), yesNo(value), numberText(number));
    disableDualModePiggybackTimer_ = value;
}

// The preference domain is read afresh whenever it is asked, so nothing needs synchronising.
void ZEPNetworkMonitor::reloadDualMode() {
    if (dualMode_ == -1) return;
    dualMode_ = -1;
    scheduleEvaluation();
}

void ZEPNetworkMonitor::scheduleEvaluation() {
    // Collapses a burst of events into one evaluation. Each call takes a new generation number,
    // and a delayed block runs only if its number is still the latest: after calls 1, 2 and 3 in
    // quick succession, blocks 1 and 2 do nothing. Each new call therefore also pushes the
    // evaluation further back.
    const std::uint64_t generation = ++evaluationGeneration_;
    std::weak_ptr<bool> alive = alive_;
    platform::Queue::main().after(std::chrono::milliseconds(static_cast<int>(kEvaluationDelay * 1000)), [this, alive, generation] {
        if (!alive.expired() && generation == evaluationGeneration_) evaluate();
    });
}

void ZEPNetworkMonitor::evaluate() {
    // Drains up to this moment, since currentCost() by itself returns a figure as old as the last
    // decay.
    decayTimer_->performDecay();
    const std::uint32_t cost = decayTimer_->currentCost();
    const bool cheap = wifiIsHistoricallyCheap();
    const bool highCost = cost > kCostDrivenThreshold;
    // Two separate results: should says whether dual mode is wanted, enable whether this process
    // may bring up Wi-Fi for it. The branches run from strongest to weakest, so a forced mode
    // overrides all the conditions after it.
    bool enable = false, should = false;
    if (dualMode_ == -1) {
        kZEPNetworkMonitorLog.info("%{public}s forcing dual mode OFF", description());
    } else if (dualMode_ == 1) {
        kZEPNetworkMonitorLog.info("%{public}s forcing dual mode ON", description());
        // Forcing dual mode on skips even the check for server support.
        enable = should = true;
    } else if ((highCost && cheap && !shouldThrottleConnection_ && !disableCostDrivenDualMode_) || criticalReliability_ ||
               isWoWEnabled_) {
        // Critical reliability or WoW is enough by itself and bypasses the cost, history and
        // throttle tests. Server support is still required for dual mode.
        enable = true;
        should = serverSupportsDualMode_;
    } else if (checkPiggybackBudget() && WiFiManager::shared().isWiFiAssociated()) {
        kZEPNetworkMonitorLog.info("%{public}s we're allowed to piggyback - we will not associate to wifi ourselves.", description());
        // enable stays false here, so dual mode relies on an association that already exists. The
        // flag tells openedSecondChannel() and closedSecondChannel() which kind of connection they
        // are dealing with.
        isPiggybacking_ = true;
        should = serverSupportsDualMode_;
    } else {
        isPiggybacking_ = false;
    }
    platform::network::enableWiFiAutoAssociation(enable && should, this);
    kZEPNetworkMonitorLog.info("%{public}s _toggleWiFiAutoAssociateIfNecessary %{public}s wifi auto association highEnoughPushCost %{public}s  "
              "wifiHistoricallyOK %{public}s  serverLoadIsOK %{public}s criticalReliability %{public}s  serverSupportsDualMode "
              "%{public}s  _dualMode %ld enableDualMode %{public}s disableCostDrivenDualMode %{public}s isPiggybacking %{public}s "
              "isWoWEnabled %{public}s",
              description(), enable && should ? "enabling" : "disabling", yesNo(highCost), yesNo(cheap),
              yesNo(!shouldThrottleConnection_), yesNo(criticalReliability_), yesNo(serverSupportsDualMode_),
              static_cast<long>(dualMode_), yesNo(should), yesNo(disableCostDrivenDualMode_), yesNo(isPiggybacking_),
              yesNo(isWoWEnabled_));
    // A change is reported in every case. An unchanged result is reported again as well, unless
    // the piggyback timer is disabled, so the delegate must cope with repeated calls carrying the
    // same value.
    if (should != shouldUseDualMode_) {
        kZEPNetworkMonitorLog.info("%{public}s should use dual mode changed to %{public}s!", description(), yesNo(should));
        shouldUseDualMode_ = should;
    } else if (disableDualModePiggybackTimer_) {
        return;
    }
    if (delegate_) delegate_->networkMonitorEvaluateDualModeState(*this, shouldUseDualMode_);
}

bool ZEPNetworkMonitor::wifiIsHistoricallyCheap() const {
    const double awake = accumulatedAwakePercentage();
    const std::uint64_t delta = wifiGrowAttempts_ - wifiGrowAttemptsBeforeSSID_;
    // The radio must have been awake for less than 5% of the measured time. In addition, either
    // fewer than 12 grow attempts were made on this network or the keep-alive interval has reached
    // 1080. Without measurements the awake share is 0, so that first test passes.
    const bool cheap = awake < 0.05 && (delta < 12 || wifiKeepAliveInterval_ >= 1080);
    kZEPNetworkMonitorLog.info("%{public}s wifi is historically cheap? %{public}s  awakePercentage = %f,  wifiGrowAttemptDelta %lu  "
              "wifiKeepAliveInterval %f",
              description(), yesNo(cheap), awake, static_cast<unsigned long>(delta), wifiKeepAliveInterval_);
    return cheap;
}

// Returns a fraction from 0 to 1, weighted by duration: 90 of 100 and 900 of 900 in power
// management give 1 - 990 / 1000 = 0.01, not the mean of the two shares. No usable readings give
// 0.
double ZEPNetworkMonitor::accumulatedAwakePercentage() const {
    double pm = 0, total = 0;
    for (const auto& m : wifiMeasurements_) {
        const common::Dictionary* reading = m.value().dictionary();
        if (!reading) continue;
        pm += static_cast<double>(unsignedAt(*reading, platform::network::kWiFiManagerPMDurationKey));
        total += static_cast<double>(unsignedAt(*reading, platform::network::kWiFiManagerTotalDurationKey));
    }
    return total == 0 ? 0 : 1 - pm / total;
}

void ZEPNetworkMonitor::wifiManagerGeneratedPowerReading(const common::Dictionary& reading) {
    kZEPNetworkMonitorLog.info("%{public}s wifi manager %p generated power reading %@", description(),
              static_cast<const void*>(&WiFiManager::shared()), common::Value(reading));
    // Must run before the reading is stored: on a new network it clears the old measurements and
    // would otherwise throw this one away too.
    processSSIDChange(ssidOf(reading), false);
    const std::uint64_t pm = unsignedAt(reading, platform::network::kWiFiManagerPMDurationKey);
    const std::uint64_t total = unsignedAt(reading, platform::network::kWiFiManagerTotalDurationKey);
    auto errorIt = reading.find(platform::network::kWiFiManagerMaxMeasurementErrorKey);
    const double error = errorIt == reading.end() ? 0 : errorIt->second.asDouble().value_or(0);
    // Rejects readings that would make the awake share negative or divide by zero.
    if (pm > total || total == 0) {
        kZEPNetworkMonitorLog.info("%{public}s ignoring seemingly invalid WiFi measurement pmDur %lu, totalDur %lu", description(),
                  static_cast<unsigned long>(pm), static_cast<unsigned long>(total));
    } else {
        const double awake = 1 - static_cast<double>(pm) / static_cast<double>(total);
        // Low awake time or a small error is stored unchanged, so awake 0.5 with error 0.1 goes in
        // as it is. With a larger error, the awake share is scaled down by that error, and the
        // reading is kept only if the result falls below 0.05. Awake 0.5 with error 0.2 gives 0.4
        // and is dropped.
        if (awake < 0.05 || error < 0.15) {
            wifiMeasurements_.emplace_back(common::Value(reading));
        } else if (const double corrected = awake * (1 - error); corrected >= 0.05) {
            kZEPNetworkMonitorLog.info("%{public}s ignoring measurement with duration %lu, awakePercentage %f, maxError %f", description(),
                      static_cast<unsigned long>(total), awake, error);
        } else {
            // Rewrites the power management time to match the corrected share. With total 1000,
            // awake 0.08 and error 0.5, the corrected share is 0.04 and the stored value about
            // 960.
            const auto adjusted = static_cast<std::uint64_t>((1 - corrected) * static_cast<double>(total));
            kZEPNetworkMonitorLog.info("%{public}s adjusting short measurement to remove error - new valuePmDur = %lu", description(),
                      static_cast<unsigned long>(adjusted));
            // The caller's reading is const, so the adjusted value goes into a copy.
            common::Dictionary copy = reading;
            copy.insert_or_assign(std::string(platform::network::kWiFiManagerPMDurationKey), common::Value(adjusted));
            wifiMeasurements_.emplace_back(common::Value(std::move(copy)));
        }
    }
    flushStaleWiFiMeasurements();
    scheduleEvaluation();
}

// Oldest first: keeps the ones dated no later than now and at most two hours old, up to 50.
void ZEPNetworkMonitor::flushStaleWiFiMeasurements() {
    const double now = ZEPCurrentDate().seconds;
    std::vector<ZEPTimestamp> kept;
    for (const auto& m : wifiMeasurements_) {
        if (kept.size() >= kMaximumMeasurements) break;
        const double age = now - m.date().seconds;
        // A negative age means the clock was set back after the measurement; such entries go as
        // well, since their true age is unknown.
        if (age >= 0 && age <= kMeasurementLifetime) kept.push_back(m);
    }
    wifiMeasurements_ = std::move(kept);
}

void ZEPNetworkMonitor::processSSIDChange(std::optional<std::string> ssid, bool query) {
    if (!ssid && query) ssid = WiFiManager::shared().currentSSID();
    // An unknown name is not a change, so losing the network and rejoining the same one keeps its
    // measurements.
    if (!ssid || ssid == lastSSID_) return;
    kZEPNetworkMonitorLog.info("%{public}s: ssid changed from %{private}s to %{private}s, flushing wifi measurements", description(),
              lastSSID_.value_or("(null)"), *ssid);
    lastSSID_ = std::move(ssid);
    // Later grow attempts are counted from here, so attempts made on the previous network do not
    // make the new one look expensive.
    wifiGrowAttemptsBeforeSSID_ = wifiGrowAttempts_;
    wifiMeasurements_.clear();
}

void ZEPNetworkMonitor::wifiManagerLinkDidChange(const common::Dictionary& context) {
    // Goes by the last evaluated decision; the new link itself is taken into account only in the
    // evaluation queued below.
    if (shouldUseDualMode_) {
        kZEPNetworkMonitorLog.info("%{public}s wifi link changed %@", description(), common::Value(context));
        if (delegate_) delegate_->networkMonitorWiFiBecameAssociated(*this);
    } else {
        kZEPNetworkMonitorLog.info("%{public}s ignoring wifi link change %@ since dual mode is off", description(), common::Value(context));
    }
    processSSIDChange(ssidOf(context), false);
    scheduleEvaluation();
}

// Checks the budget but does not spend it: openedSecondChannel() does the counting. It can reset
// the daily count, though, so calling it has a side effect.
bool ZEPNetworkMonitor::checkPiggybackBudget() {
    const common::Date now = ZEPCurrentDate();
    const bool locked = ZEPSystemMonitor::sharedInstance().isSystemLocked();
    // The absolute difference treats a clock moved either way alike: a large jump ends the wait,
    // whatever its direction.
    const bool tooSoon = lastPiggybackConnection_ &&
                         std::fabs(now.seconds - lastPiggybackConnection_->seconds) < secondsBetweenPiggybacks();
    if (locked || tooSoon) {
        kZEPNetworkMonitorLog.info("%{public}s system is locked %{public}s or too soon since last piggyback %{public}s - not allowing piggybacking",
                  description(), yesNo(locked),
                  lastPiggybackConnection_ ? common::formatIso8601(*lastPiggybackConnection_) : "(null)");
        return false;
    }
    if (!lastPiggybackReset_ || std::fabs(now.seconds - lastPiggybackReset_->seconds) > kBudgetDay) {
        kZEPNetworkMonitorLog.info("%{public}s last piggyback budget reset was %{public}s, resetting now.", description(),
                  lastPiggybackReset_ ? common::formatIso8601(*lastPiggybackReset_) : "(null)");
        lastPiggybackReset_ = now;
        piggybackCount_ = 0;
    }
    return piggybackCount_ < maxPiggybackConnectionsPerDay_;
}

std::unique_ptr<platform::connectiontimers::ConnectionTimer> ZEPNetworkMonitor::makeTimer(double seconds,
                                                                                        const std::string& identifier,
                                                                                        void (ZEPNetworkMonitor::*action)()) {
    // The action is a member function called on this object, so the same weak flag guards it. The
    // returned pointer must be stored, and clearTimer() invalidates the timer before releasing it.
    std::weak_ptr<bool> alive = alive_;
    auto timer = std::make_unique<platform::connectiontimers::ConnectionTimer>(
        seconds, identifier + "-" + description(), platform::connectiontimers::Waking::NeverWakesSystem,
        [this, alive, action] {
            if (!alive.expired()) (this->*action)();
        },
        platform::device::Device::shared());
    timer->scheduleInQueue(platform::Queue::main());
    return timer;
}

void ZEPNetworkMonitor::clearTimer(std::unique_ptr<platform::connectiontimers::ConnectionTimer>& timer) {
    if (timer) timer->invalidate();
    timer.reset();
}

void ZEPNetworkMonitor::openedSecondChannel() {
    kZEPNetworkMonitorLog.info("%{public}s: informed that second channel opened", description());
    if (isPiggybacking()) {
        // Counted on opening, before the power log entry below, so the record includes this
        // connection.
        ++piggybackCount_;
        kZEPNetworkMonitorLog.info("%{public}s this is a piggybacked connection. PiggybackCount %lu, starting piggyback connection timer",
                  description(), static_cast<unsigned long>(piggybackCount_));
        clearTimer(piggybackConnectionTimer_);
        if (!disableDualModePiggybackTimer_)
            piggybackConnectionTimer_ = makeTimer(spacingFor(maxPiggybackConnectionsPerDay_),
                                                  "ZEPNetworkMonitor-piggybackConnectionTimer",
                                                  &ZEPNetworkMonitor::piggybackConnectionTimerFired);
        if (delegate_) delegate_->networkMonitorEnableWiFiAssertionForPiggybackConnection(*this, false);
    } else {
        kZEPNetworkMonitorLog.info("%{public}s rescheduling our connection throttle timer", description());
        clearTimer(connectionThrottleTimer_);
        // Every cost-driven opening restarts the full period. Whether the timer is still pending
        // when the channel closes decides if further attempts are throttled.
        connectionThrottleTimer_ = makeTimer(spacingFor(maxCostDrivenConnectionsPerDay_), "ZEPNetworkMonitor-connectionThrottle",
                                             &ZEPNetworkMonitor::connectionThrottleTimerFired);
    }
    powerLogSecondChannel("Opened Second Channel", true);
}

void ZEPNetworkMonitor::closedSecondChannel(std::int64_t interface) {
    kZEPNetworkMonitorLog.info("%{public}s: informed that second channel closed - %lld", description(), static_cast<long long>(interface));
    if (isPiggybacking() && interface == 1 && !ZEPSystemMonitor::sharedInstance().isSystemLocked()) {
        kZEPNetworkMonitorLog.info("%{public}s: This connection was piggybacked and we are unlocked - disabling piggybacking for some time (or "
                  "until next lock)",
                  description());
        // Starts the spacing that checkPiggybackBudget() enforces. systemDidLock() clears this
        // date, which ends the wait early.
        lastPiggybackConnection_ = ZEPCurrentDate();
    } else if (isPiggybacking() && interface == 0 && delegate_) {
        delegate_->networkMonitorEnableWiFiAssertionForPiggybackConnection(*this, true);
    }
    if (!shouldThrottleConnection_ && connectionThrottleTimer_) {
        kZEPNetworkMonitorLog.info("%{public}s: Throttling second connection since we're still within the time period required between second "
                  "channel attempts.",
                  description());
        // The channel closed before its period was over, so the cost-driven case stays blocked
        // until connectionThrottleTimerFired() lifts the flag.
        shouldThrottleConnection_ = true;
        scheduleEvaluation();
    } else if (!piggybackConnectionTimer_) {
        // With a piggyback timer pending, no evaluation is queued here, because the timer queues
        // one when it fires.
        scheduleEvaluation();
    }
    powerLogSecondChannel("Closed Second Channel", false);
}

void ZEPNetworkMonitor::powerLogSecondChannel(std::string_view event, bool withPiggybacked) {
    common::Dictionary record;
    // Only the opening event carries this flag; the closing record leaves the key out.
    if (withPiggybacked) record.emplace("Piggybacked", common::Value(isPiggybacking()));
    record.emplace("Piggyback Count", common::Value(static_cast<std::uint64_t>(piggybackCount_)));
    record.emplace("Accumulated push cost", common::Value(static_cast<std::uint64_t>(decayTimer_->currentCost())));
    record.emplace("WiFi awake percentage", common::Value(accumulatedAwakePercentage()));
    ZEPPowerLog(event, std::move(record));
}

void ZEPNetworkMonitor::connectionThrottleTimerFired() {
    // The fired timer has to be released, because closedSecondChannel() takes a held timer as a
    // sign that the period is still running.
    clearTimer(connectionThrottleTimer_);
    shouldThrottleConnection_ = false;
    scheduleEvaluation();
}

void ZEPNetworkMonitor::piggybackConnectionTimerFired() {
    clearTimer(piggybackConnectionTimer_);
    scheduleEvaluation();
}

void ZEPNetworkMonitor::decayTimerFired(ZEPDecayTimer&) {
    kZEPNetworkMonitorLog.info("%{public}s decay timer fired", description());
    scheduleEvaluation();
}

void ZEPNetworkMonitor::systemDidLock() {
    kZEPNetworkMonitorLog.info("%{public}s systemDidLock, refreshing state", description());
    // Piggybacking is refused while locked anyway; clearing the date means the next unlock need
    // not wait out the spacing, though the daily budget still applies.
    lastPiggybackConnection_.reset();
    scheduleEvaluation();
}

void ZEPNetworkMonitor::systemDidUnlock() {
    kZEPNetworkMonitorLog.info("%{public}s systemDidUnlock, refreshing state", description());
    scheduleEvaluation();
}

void ZEPNetworkMonitor::handleSignificantTimeChange() {
    // Entries that the new time makes too old or dates in the future are dropped before the next
    // evaluation uses them.
    flushStaleWiFiMeasurements();
    scheduleEvaluation();
}

// The Wi-Fi manager client library is looked up at run time; this system has none, so there is
// no client and wake-on-Wi-Fi never counts as enabled for someone else.
void ZEPNetworkMonitor::registerForWoWNotifications() {
    kZEPNetworkMonitorLog.info("%p %{public}s failed to create wifi manager", static_cast<const void*>(this), "_registerForWoWNotifications");
}

void ZEPNetworkMonitor::wowStateChanged(bool enabled, const std::vector<std::int64_t>& clients) {
    kZEPNetworkMonitorLog.info("%{public}s WoW isEnabled %{public}s WoW state %lu clients", "_wowStateChanged", yesNo(enabled),
              static_cast<unsigned long>(clients.size()));
    bool result = enabled;
    // When this process is the sole client, WoW does not count as enabled, since its own
    // subscription would otherwise switch dual mode on. With a second client, or a single one that
    // is another process, it does count.
    if (enabled && clients.size() == 1 && clients.front() == static_cast<std::int64_t>(::getpid())) {
        kZEPNetworkMonitorLog.info("%{public}s ZEPD is the only WoW subscriber. Preventing WoW from enabling dual mode!", "_wowStateChanged");
        result = false;
    }
    if (result == isWoWEnabled_) return;
    isWoWEnabled_ = result;
    kZEPNetworkMonitorLog.info("%p %{public}s shouldUseDualMode %{public}s isWoWEnabled %{public}s", static_cast<const void*>(this),
              "_wowStateChanged", yesNo(shouldUseDualMode_), yesNo(isWoWEnabled_));
    scheduleEvaluation();
}

}  // namespace zepd
