#pragma once
// Watches the conditions background jobs depend on (the primary network link and its quality,
// the screen, external power and battery level, voice calls, roaming, clock jumps, system
// sleep) and reports a change to its target when some job depends on it. Network changes
// settle for 5 seconds before they are read, so a burst of them costs one report; around
// sleep the wait is held and restarted on wake.
//
// Lives on the queue it is made with (the job manager's provider queue): every method runs
// there, and its condition sources deliver their changes there. Owns its sources.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Timer.h"

extern "C" {
// Posted on the default local notification centre after every network reading.
extern const char* const kZADNetworkHasStabilized;
}

namespace jobwindow {

class BackgroundTaskAgentMonitor;

// The network state's keys the monitor reads and watches.
inline constexpr const char* kGlobalIPv4Key = "State:/Network/Global/IPv4";
inline constexpr const char* kGlobalIPv6Key = "State:/Network/Global/IPv6";
inline constexpr const char* kAnyLinkQualityPattern = "State:/Network/Interface/[^/]+/LinkQuality";
inline constexpr const char* kAnyCellularServicePattern = "State:/Network/Service/[^/]+/com.tamsor.CommCenter";

// Where the monitor reads the device's conditions, and what tells it they changed.
class ConditionSources {
public:
    virtual ~ConditionSources() = default;
    // Starts delivering changes to `monitor` on its queue; false when a source that the
    // monitor cannot do without (the network state, the power source) is unavailable.
    virtual bool observe(BackgroundTaskAgentMonitor& monitor) = 0;
    // The network state's values of `keys` and of the keys matching `patterns`; none when
    // they cannot be read.
    virtual std::optional<common::Dictionary> networkValues(const std::vector<std::string>& keys,
                                                            const std::vector<std::string>& patterns) = 0;
    // The power source's properties ("CurrentCapacity", "MaxCapacity", "ExternalConnected").
    virtual common::Dictionary powerSourceProperties() = 0;
    // The status of each current call, first call first.
    virtual std::vector<std::int64_t> callStatuses() = 0;
    virtual bool isRegisteredRoaming() = 0;
    // Whole seconds of the kernel's monotonic clock; none when it cannot be read.
    virtual std::optional<std::uint32_t> kernelMonotonicSeconds() = 0;
    // Absolute time (seconds since 2001).
    virtual double absoluteTime() = 0;
};

enum class SystemPowerMessage { CanSystemSleep, SystemWillSleep, SystemWillNotSleep, SystemHasPoweredOn };

class BackgroundTaskAgentMonitor {
public:
    // Runs on the monitor's queue; `clockJump` is the jump in seconds, or null.
    using Report = common::RepeatingCallback<void(const double* clockJump)>;

    // None when the network state or the power source cannot be watched.
    static std::unique_ptr<BackgroundTaskAgentMonitor> create(Report report, platform::Queue queue,
                                                              std::unique_ptr<ConditionSources> sources);
    ~BackgroundTaskAgentMonitor();
    BackgroundTaskAgentMonitor(const BackgroundTaskAgentMonitor&) = delete;
    BackgroundTaskAgentMonitor& operator=(const BackgroundTaskAgentMonitor&) = delete;

    const platform::Queue& queue() const { return checker_.queue(); }

    void notifyWhenBatteryLevel(double percent);
    void incrementNumNetworkJobs() { ++numNetworkJobs_; }
    void decrementNumNetworkJobs() { --numNetworkJobs_; }
    void incrementNumScreenBlankedJobs() { ++numScreenBlankedJobs_; }
    void decrementNumScreenBlankedJobs() { --numScreenBlankedJobs_; }
    void incrementNumPowerPluggedinJobs() { ++numPowerPluggedinJobs_; }
    void decrementNumPowerPluggedinJobs() { --numPowerPluggedinJobs_; }
    void incrementNumAdjustTimeJobs() { ++numAdjustTimeJobs_; }
    void decrementNumAdjustTimeJobs() { --numAdjustTimeJobs_; }
    void incrementNumJobsNotAllowedDuringVoiceCall() { ++numVoiceCallJobs_; }
    void decrementNumJobsNotAllowedDuringVoiceCall() { --numVoiceCallJobs_; }
    void incrementNumJobsNotAllowedWhileRoaming() { ++numRoamJobs_; }
    void decrementNumJobsNotAllowedWhileRoaming() { --numRoamJobs_; }
    void debugPrintMonitorStatus() const;
    struct JobCounts {
        int network, screenBlanked, powerPluggedin, adjustTime, voiceCall, roaming;
        friend bool operator==(const JobCounts&, const JobCounts&) = default;
    };
    JobCounts jobCountsForTesting() const {
        return {numNetworkJobs_, numScreenBlankedJobs_, numPowerPluggedinJobs_, numAdjustTimeJobs_, numVoiceCallJobs_, numRoamJobs_};
    }

    // What the sources deliver.
    void rescheduleNetworkStabilizationTimer();
    void setIsScreenBlanked(bool blanked);
    void powerSourceChanged();
    void updateCallState();
    void processRegistrationNotification();
    void significantTimeChange();
    // Whether the power change may go ahead (the monitor never holds one up).
    bool systemPowerMessage(SystemPowerMessage message);

    std::int32_t primaryLinkQuality() const { return primaryLinkQuality_; }
    bool primaryLinkIsCellular() const { return primaryLinkIsCellular_; }
    bool pendingNetworkUpdate() const { return pendingNetworkUpdate_; }
    bool isScreenBlanked() const { return isScreenBlanked_; }
    double lastScreenBlankedTime() const { return lastScreenBlankedTime_; }
    bool isPowerPluggedin() const { return isPowerPluggedin_; }
    double lastPowerPluggedinTime() const { return lastPowerPluggedinTime_; }
    double batteryLevel() const { return batteryLevel_; }
    double batteryNotificationThreshold() const { return batteryNotificationThreshold_; }
    bool isInVoiceCall() const { return isInVoiceCall_; }
    bool isRoaming() const { return isRoaming_; }
    std::optional<double> systemToMonotonicTimeOffset() const { return systemToMonotonicTimeOffset_; }
    double absoluteTime() const { return sources_->absoluteTime(); }

private:
    BackgroundTaskAgentMonitor(Report report, platform::Queue queue, std::unique_ptr<ConditionSources> sources);
    bool start();
    void report(const double* clockJump = nullptr) const;
    void cancelNetworkStabilizationTimer();
    void updateNetworkLinkQuality();
    void updateBatteryLevel();
    void updatePluggedinState();
    std::optional<double> getKernelMonotonicClock();
    void setIsInVoiceCall(bool inCall);
    void updateRoamingState();

    platform::QueueChecker checker_;
    Report report_;
    std::unique_ptr<ConditionSources> sources_;

    std::int32_t primaryLinkQuality_ = 0;
    bool primaryLinkIsCellular_ = false;
    int numNetworkJobs_ = 0;
    platform::Timer networkStabilizationTimer_;
    bool pendingNetworkUpdate_ = false;

    int numScreenBlankedJobs_ = 0;
    bool isScreenBlanked_ = false;
    double lastScreenBlankedTime_ = -1;

    int numPowerPluggedinJobs_ = 0;
    bool isPowerPluggedin_ = false;
    double lastPowerPluggedinTime_ = -1;
    double batteryLevel_ = 0;
    double batteryNotificationThreshold_ = 101;

    int numAdjustTimeJobs_ = 0;
    // None until the kernel's monotonic clock could be read.
    std::optional<double> systemToMonotonicTimeOffset_;

    int numVoiceCallJobs_ = 0;
    bool isInVoiceCall_ = false;
    int numRoamJobs_ = 0;
    bool isRoaming_ = false;
    bool roamStateChanged_ = false;

    bool systemWillSleep_ = false;
    bool shouldRescheduleTimer_ = true;  // the first wake or declined sleep rereads the network
};

}  // namespace jobwindow
