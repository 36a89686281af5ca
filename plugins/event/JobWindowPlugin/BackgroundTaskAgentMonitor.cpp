#include "BackgroundTaskAgentMonitor.h"

#include <chrono>

#include "JobWindowLog.h"
#include "platform/notify/NotificationCenter.h"

extern "C" const char* const kZADNetworkHasStabilized = "kZADNetworkHasStabilized";

namespace jobwindow {

namespace {

constexpr auto kNetworkStabilizationDelay = std::chrono::seconds(5);

std::string interfaceKey(const std::string& interface, const char* entity) {
    return "State:/Network/Interface/" + interface + "/" + entity;
}
std::string serviceKey(const std::string& service, const char* entity) {
    return "State:/Network/Service/" + service + "/" + entity;
}

}  // namespace

std::unique_ptr<BackgroundTaskAgentMonitor> BackgroundTaskAgentMonitor::create(Report report, platform::Queue queue,
                                                                               std::unique_ptr<ConditionSources> sources) {
    std::unique_ptr<BackgroundTaskAgentMonitor> monitor(
        new BackgroundTaskAgentMonitor(std::move(report), std::move(queue), std::move(sources)));
    if (!monitor->start()) return nullptr;
    return monitor;
}

BackgroundTaskAgentMonitor::BackgroundTaskAgentMonitor(Report report, platform::Queue queue,
                                                       std::unique_ptr<ConditionSources> sources)
    : checker_(std::move(queue)), report_(std::move(report)), sources_(std::move(sources)) {}

BackgroundTaskAgentMonitor::~BackgroundTaskAgentMonitor() {
    checker_.assertCurrent();
    sources_.reset();  // no change is delivered any more
    cancelNetworkStabilizationTimer();
}

bool BackgroundTaskAgentMonitor::start() {
    checker_.assertCurrent();
    logNotice("BackgroundTaskAgentMonitor: Battery Notification Threshold = %.1f%%", batteryNotificationThreshold_);
    if (!sources_->observe(*this)) return false;
    logNotice("BackgroundTaskAgentMonitor: initNetworkLinkQualityMonitoring - Registered for Notifications");
    updateNetworkLinkQuality();
    updateBatteryLevel();
    updatePluggedinState();
    if (auto monotonic = getKernelMonotonicClock()) systemToMonotonicTimeOffset_ = sources_->absoluteTime() - *monotonic;
    updateCallState();
    updateRoamingState();
    return true;
}

void BackgroundTaskAgentMonitor::report(const double* clockJump) const { report_(clockJump); }

void BackgroundTaskAgentMonitor::notifyWhenBatteryLevel(double percent) {
    checker_.assertCurrent();
    batteryNotificationThreshold_ = percent;
    logNotice("BackgroundTaskAgentMonitor: Setting Battery Notification Threshold = %.1f%%", percent);
}

void BackgroundTaskAgentMonitor::debugPrintMonitorStatus() const {
    logNotice("BackgroundTaskAgentMonitor: numNetworkJobs: %d, numScreenBlankedJobs: %d, numPluggedInJobs: %d, "
              "numAdjustTimeJobs: %d",
              numNetworkJobs_, numScreenBlankedJobs_, numPowerPluggedinJobs_, numAdjustTimeJobs_);
}

// Network

void BackgroundTaskAgentMonitor::rescheduleNetworkStabilizationTimer() {
    checker_.assertCurrent();
    pendingNetworkUpdate_ = true;
    if (systemWillSleep_) {
        shouldRescheduleTimer_ = true;
        return;
    }
    cancelNetworkStabilizationTimer();
    // The timer is cancelled before the monitor goes away.
    networkStabilizationTimer_ = platform::Timer::start(queue(), kNetworkStabilizationDelay, platform::Repeat::Once,
                                                        [this] { updateNetworkLinkQuality(); });
    logNotice("BackgroundTaskAgentMonitorTimer Callback: Scheduled NSTimer with Time Interval = %.1f",
              std::chrono::duration<double>(kNetworkStabilizationDelay).count());
}

void BackgroundTaskAgentMonitor::cancelNetworkStabilizationTimer() {
    if (networkStabilizationTimer_) networkStabilizationTimer_.cancel();
    networkStabilizationTimer_ = {};
}

void BackgroundTaskAgentMonitor::updateNetworkLinkQuality() {
    checker_.assertCurrent();
    cancelNetworkStabilizationTimer();
    std::int32_t quality = 0;
    bool cellular = false;
    auto values = sources_->networkValues({kGlobalIPv4Key, kGlobalIPv6Key}, {kAnyCellularServicePattern, kAnyLinkQualityPattern});
    if (values) {
        const std::string* primaryInterface = nullptr;
        const std::string* primaryService = nullptr;
        auto readGlobal = [&](const char* key, const char* message) {
            auto it = values->find(key);
            const common::Value global = it == values->end() ? common::Value() : it->second;
            logNotice(message, key, global);
            if (!global.isDictionary()) return;
            quality = 1;
            primaryInterface = global.stringAt("PrimaryInterface");
            primaryService = global.stringAt("PrimaryService");
        };
        readGlobal(kGlobalIPv4Key, "BackgroundTaskAgentMonitor: updateNetworkLinkQuality - IPv4 netKey: %{public}s, netValue: %@");
        if (!primaryInterface || !primaryService)
            readGlobal(kGlobalIPv6Key, "BackgroundTaskAgentMonitor: updateNetworkLinkQuality - IPv6 netKey: %{public}s, netValue: %@");
        if (primaryInterface && primaryService) {
            cellular = values->contains(serviceKey(*primaryService, "com.tamsor.CommCenter"));
            const std::string linkKey = interfaceKey(*primaryInterface, "LinkQuality");
            logNotice("BackgroundTaskAgentMonitor: updateNetworkLinkQuality - linkQualityKey: %{public}s", linkKey);
            auto link = values->find(linkKey);
            if (link != values->end()) {
                logNotice("BackgroundTaskAgentMonitor: updateNetworkLinkQuality - linkQualityValue: %@", link->second);
                if (auto number = link->second.int64At("LinkQuality")) {
                    const auto linkQuality = static_cast<std::int32_t>(*number);
                    logNotice("BackgroundTaskAgentMonitor: updateNetworkLinkQuality - LinkQuality = %d", linkQuality);
                    if (linkQuality >= 51 && linkQuality <= 100) {
                        quality = 2;
                    } else if (linkQuality == -2) {
                        logError("BackgroundTaskAgentMonitor: updateNetworkLinkQuality - Primary Interface = %{public}s, "
                                 "Link Quality = IFNET_LQM_THRESH_OFF.",
                                 *primaryInterface);
                    } else if (linkQuality < -1 || linkQuality > 100) {
                        logError("BackgroundTaskAgentMonitor: updateNetworkLinkQuality - Unknown link quality value = %d",
                                 linkQuality);
                    }
                }
            }
        }
    }
    updateRoamingState();
    pendingNetworkUpdate_ = false;
    if (quality != primaryLinkQuality_ || cellular != primaryLinkIsCellular_ || roamStateChanged_) {
        primaryLinkQuality_ = quality;
        primaryLinkIsCellular_ = cellular;
        roamStateChanged_ = false;
        if (numNetworkJobs_ >= 1) report();
    }
    platform::NotificationCenter::defaultCenter().post(kZADNetworkHasStabilized);
    logNotice("BackgroundTaskAgentMonitor: updateNetworkLinkQuality - primaryLinkQuality = %d, primaryLinkIsCellular = %d",
              primaryLinkQuality_, primaryLinkIsCellular_);
}

// Screen

void BackgroundTaskAgentMonitor::setIsScreenBlanked(bool blanked) {
    checker_.assertCurrent();
    if (blanked == isScreenBlanked_) return;
    isScreenBlanked_ = blanked;
    if (blanked) {
        logNotice("BackgroundTaskAgentMonitor: Screen Blanked");
        lastScreenBlankedTime_ = sources_->absoluteTime();
    } else {
        logNotice("BackgroundTaskAgentMonitor: Screen On");
        lastScreenBlankedTime_ = -1;
    }
    if (numScreenBlankedJobs_ > 0) report();
}

// Power source

void BackgroundTaskAgentMonitor::powerSourceChanged() {
    checker_.assertCurrent();
    updateBatteryLevel();
    updatePluggedinState();
}

void BackgroundTaskAgentMonitor::updateBatteryLevel() {
    const common::Dictionary properties = sources_->powerSourceProperties();
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = properties.find(key);
        return it == properties.end() ? std::nullopt : it->second.asDouble();
    };
    auto current = number("CurrentCapacity"), maximum = number("MaxCapacity");
    // A maximum of 0 tells nothing about the charge: the level stays as it was.
    if (current && maximum && *maximum > 0) batteryLevel_ = *current * 100 / *maximum;
    if (batteryLevel_ >= batteryNotificationThreshold_) {
        logNotice("BackgroundTaskAgentMonitor: Battery Notification Threshold = %.1f%%. Resetting Threshold to 101.",
                  batteryNotificationThreshold_);
        batteryNotificationThreshold_ = 101;
        report();
    }
}

void BackgroundTaskAgentMonitor::updatePluggedinState() {
    const common::Dictionary properties = sources_->powerSourceProperties();
    auto it = properties.find("ExternalConnected");
    bool plugged = false;
    if (it != properties.end()) plugged = it->second.asBool().value_or(it->second.asInt64() == 1);
    if (plugged == isPowerPluggedin_) return;
    isPowerPluggedin_ = plugged;
    if (plugged) {
        logNotice("BackgroundTaskAgentMonitor: Power Pluggedin");
        lastPowerPluggedinTime_ = sources_->absoluteTime();
    } else {
        logNotice("BackgroundTaskAgentMonitor: Power Unplugged");
        lastPowerPluggedinTime_ = -1;
    }
    if (numPowerPluggedinJobs_ > 0) report();
}

// Clock

std::optional<double> BackgroundTaskAgentMonitor::getKernelMonotonicClock() {
    auto seconds = sources_->kernelMonotonicSeconds();
    if (!seconds) {
        logError("BackgroundTaskAgentMonitor: getKernelMonotonicClock - Error occurred, the monotonic clock could not be read");
        return std::nullopt;
    }
    logNotice("BackgroundTaskAgentMonitor: getKernelMonotonicClock - kern.monotonic = %u", *seconds);
    return *seconds + 0.5;
}

void BackgroundTaskAgentMonitor::significantTimeChange() {
    checker_.assertCurrent();
    const double now = sources_->absoluteTime();
    auto monotonic = getKernelMonotonicClock();
    // Without a reading there is no offset to compare: no jump is reported, the old offset stays.
    if (!monotonic) return;
    const std::optional<double> old = systemToMonotonicTimeOffset_;
    const double offset = now - *monotonic;
    systemToMonotonicTimeOffset_ = offset;
    logNotice("BackgroundTaskAgentMonitor SignificantTimeChangeNotification: Current Absolute Time = %.2f, Current Kernel "
              "Monotonic Time = %.2f, Old Offset = %.2f, New Offset = %.2f",
              now, *monotonic, old.value_or(offset), offset);
    if (old && numAdjustTimeJobs_ >= 1) {
        const double jump = offset - *old;
        report(&jump);
    }
}

// Telephony

void BackgroundTaskAgentMonitor::updateCallState() {
    checker_.assertCurrent();
    const std::vector<std::int64_t> calls = sources_->callStatuses();
    if (calls.empty()) {
        setIsInVoiceCall(false);
        return;
    }
    switch (calls.front()) {
    case 1: case 2: case 3: case 4: setIsInVoiceCall(true); break;
    case 0: case 5: setIsInVoiceCall(false); break;
    default: logError("BackgroundTaskAgentMonitor: unknown call state"); break;
    }
}

void BackgroundTaskAgentMonitor::setIsInVoiceCall(bool inCall) {
    if (inCall == isInVoiceCall_) return;
    logNotice(inCall ? "BackgroundTaskAgentMonitor: Started voice call" : "BackgroundTaskAgentMonitor: Exited voice call");
    isInVoiceCall_ = inCall;
    if (numVoiceCallJobs_ > 0) report();
}

void BackgroundTaskAgentMonitor::updateRoamingState() {
    const bool roaming = sources_->isRegisteredRoaming();
    if (roaming == isRoaming_) return;
    isRoaming_ = roaming;
    if (numRoamJobs_ == 0) return;
    roamStateChanged_ = true;
    logNotice(roaming ? "Device is now roaming" : "Device has exited roaming");
}

void BackgroundTaskAgentMonitor::processRegistrationNotification() {
    checker_.assertCurrent();
    updateRoamingState();
    if (!roamStateChanged_) return;
    if (isRoaming_) report();
    else rescheduleNetworkStabilizationTimer();
}

// System power

bool BackgroundTaskAgentMonitor::systemPowerMessage(SystemPowerMessage message) {
    checker_.assertCurrent();
    switch (message) {
    case SystemPowerMessage::CanSystemSleep:
        systemWillSleep_ = true;
        if (networkStabilizationTimer_) {
            shouldRescheduleTimer_ = true;
            cancelNetworkStabilizationTimer();
        }
        break;
    case SystemPowerMessage::SystemWillSleep: break;
    case SystemPowerMessage::SystemWillNotSleep:
    case SystemPowerMessage::SystemHasPoweredOn:
        systemWillSleep_ = false;
        if (shouldRescheduleTimer_) {
            shouldRescheduleTimer_ = false;
            rescheduleNetworkStabilizationTimer();
        }
        break;
    }
    return true;
}

}  // namespace jobwindow
