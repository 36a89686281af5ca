#pragma once
// Decides, per courier, whether to keep two channels to the server at once (dual mode: WWAN and
// NonCellular together) and whether the interface manager should associate Wi-Fi on the
// daemon's behalf. Inputs: the power cost of received pushes (a decay timer), Wi-Fi power
// readings of the current network, the Wi-Fi keep-alive interval the growth reached, the
// server's support, critical reliability, wake-on-Wi-Fi, a daily budget of piggybacked second
// connections and a throttle on cost-driven ones. Inputs coalesce into one evaluation 5 s after
// the last; each evaluation tells the delegate its answer.
//
// The dual-mode override decides first. It is reset to forced off (-1) at creation and on every
// internal-settings change, and nothing else sets it: the answer is always off, with no Wi-Fi
// auto-association asked. Main queue only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "daemons/zepd/metrics/ZEPSystemMonitor.h"
#include "daemons/zepd/network/ZEPDecayTimer.h"
#include "platform/network/WiFiManager.h"
#include "platform/notify/Notify.h"

namespace zepd {

class ZEPNetworkMonitor;

inline constexpr std::string_view kZEPInternalSettingsChangedNotification = "com.tamsor.zep.internalsettings.changenotification";

class ZEPNetworkMonitorDelegate {
public:
    virtual ~ZEPNetworkMonitorDelegate() = default;
    virtual void networkMonitorEvaluateDualModeState(ZEPNetworkMonitor& monitor, bool shouldUseDualMode) = 0;
    virtual void networkMonitorWiFiBecameAssociated(ZEPNetworkMonitor& monitor) = 0;
    virtual void networkMonitorEnableWiFiAssertionForPiggybackConnection(ZEPNetworkMonitor& monitor, bool enable) = 0;
};

class ZEPNetworkMonitor final : public ZEPDecayTimerDelegate,
                                public ZEPSystemMonitorListener,
                                public platform::network::WiFiManagerDelegate {
public:
    static constexpr std::uint32_t kCostDrivenThreshold = 1000;
    static constexpr double kEvaluationDelay = 5.0;
    static constexpr double kMeasurementLifetime = 7200.0;
    static constexpr std::size_t kMaximumMeasurements = 50;
    static constexpr double kBudgetDay = 86400.0;

    ZEPNetworkMonitor();
    ~ZEPNetworkMonitor() override;
    ZEPNetworkMonitor(const ZEPNetworkMonitor&) = delete;
    ZEPNetworkMonitor& operator=(const ZEPNetworkMonitor&) = delete;

    void setDelegate(ZEPNetworkMonitorDelegate* delegate) { delegate_ = delegate; }
    ZEPNetworkMonitorDelegate* delegate() const { return delegate_; }

    // The cost of a push on a radio access technology at a link quality (0-100).
    static std::uint32_t powerCostForPushOnRAT(std::int64_t rat, std::int64_t linkQuality, bool isLTEWithCDRX);
    void notePushWithCost(std::uint32_t cost);
    void setCurrentWiFiKeepAliveInterval(double interval, std::uint64_t growAttempts);
    void setServerSupportsDualMode(bool supports);
    bool serverSupportsDualMode() const { return serverSupportsDualMode_; }
    void setCriticalReliability(bool enabled);
    // Server switches; absent values take the defaults.
    void setDisableCostDrivenDualChannelAttempts(std::optional<double> number);
    void setCostDrivenDualChannelAttempts(std::optional<double> number);
    void setPiggybackDualChannelAttempts(std::optional<double> number);
    void setDisableDualModePiggybackTimer(std::optional<double> number);
    void openedSecondChannel();
    void closedSecondChannel(std::int64_t interface);

    bool shouldUseDualMode() const { return shouldUseDualMode_; }
    bool isPiggybacking() const { return shouldUseDualMode_ && isPiggybacking_; }
    bool isWoWEnabled() const { return isWoWEnabled_; }
    void setIsWoWEnabled(bool enabled) { isWoWEnabled_ = enabled; }
    static double secondsBetweenPiggybacks() { return 300; }
    std::int64_t dualModeOverride() const { return dualMode_; }
    std::uint32_t maxCostDrivenConnectionsPerDay() const { return maxCostDrivenConnectionsPerDay_; }
    std::uint32_t maxPiggybackConnectionsPerDay() const { return maxPiggybackConnectionsPerDay_; }
    std::size_t measurementCount() const { return wifiMeasurements_.size(); }
    const std::vector<ZEPTimestamp>& wifiMeasurements() const { return wifiMeasurements_; }
    ZEPDecayTimer& decayTimer() { return *decayTimer_; }
    // The wake-on-Wi-Fi state the Wi-Fi manager reports: enabled, and its list of subscribed
    // process identifiers.
    void wowStateChanged(bool enabled, const std::vector<std::int64_t>& clients);

    // ZEPDecayTimerDelegate.
    void decayTimerFired(ZEPDecayTimer& timer) override;
    // ZEPSystemMonitorListener.
    void systemDidLock() override;
    void systemDidUnlock() override;
    // WiFiManagerDelegate.
    void wifiManagerLinkDidChange(const common::Dictionary& context) override;
    void wifiManagerGeneratedPowerReading(const common::Dictionary& reading) override;

    void handleSignificantTimeChange();
    void reloadDualMode();

private:
    void scheduleEvaluation();
    void evaluate();
    bool wifiIsHistoricallyCheap() const;
    double accumulatedAwakePercentage() const;
    void flushStaleWiFiMeasurements();
    void processSSIDChange(std::optional<std::string> ssid, bool query);
    bool checkPiggybackBudget();
    void registerForWoWNotifications();
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> makeTimer(double seconds, const std::string& identifier,
                                                                           void (ZEPNetworkMonitor::*action)());
    void connectionThrottleTimerFired();
    void piggybackConnectionTimerFired();
    void clearTimer(std::unique_ptr<platform::connectiontimers::ConnectionTimer>& timer);
    void powerLogSecondChannel(std::string_view event, bool withPiggybacked);
    std::string description() const;

    ZEPNetworkMonitorDelegate* delegate_ = nullptr;
    std::optional<std::string> lastSSID_;
    std::vector<ZEPTimestamp> wifiMeasurements_;
    std::uint64_t wifiGrowAttemptsBeforeSSID_ = 0;
    std::uint64_t wifiGrowAttempts_ = 0;
    double wifiKeepAliveInterval_ = 0;
    std::unique_ptr<ZEPDecayTimer> decayTimer_;
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> connectionThrottleTimer_;
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> piggybackConnectionTimer_;
    bool shouldThrottleConnection_ = false;
    bool serverSupportsDualMode_ = false;
    std::int64_t dualMode_ = 0;
    std::optional<common::Date> lastPiggybackReset_;
    std::optional<common::Date> lastPiggybackConnection_;
    std::uint32_t piggybackCount_ = 0;
    std::uint32_t maxCostDrivenConnectionsPerDay_ = 100;
    std::uint32_t maxPiggybackConnectionsPerDay_ = 50;
    bool disableCostDrivenDualMode_ = false;
    bool shouldUseDualMode_ = false;
    bool criticalReliability_ = false;
    bool isWoWEnabled_ = false;
    bool isPiggybacking_ = false;
    bool disableDualModePiggybackTimer_ = false;
    std::uint64_t evaluationGeneration_ = 0;
    std::vector<platform::notify::Registration> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd
