#pragma once
// zepd's principal object: one courier per push environment (made on demand, dropped when it
// has no clients left), the client service "com.tamsor.zepd", the persisted clients recreated at
// start, the safe-to-send rule that holds the couriers' first connection back until clients
// have had time to register their topics, the published connected state and network guidance,
// the daily periodic signal, the termination and diagnostic signals, the shutdown notification,
// and the exit 15 seconds after the last courier went away.
//
// Everything runs on the main queue and the main run loop.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/proxy/ZEPWYNProxyManager.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/Timer.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/Notify.h"

namespace platform::connectiontimers {
class ConnectionTimer;
}

namespace zepd {

class PreferenceSource;
class ZEPEnvironmentTable;

inline constexpr double kZEPClientQuietPeriod = 10;
inline constexpr double kZEPForcedReadinessDelay = 120;
inline constexpr double kZEPPeriodicSignalInterval = 86400;
inline constexpr double kZEPConnectAssertionTimeout = 30;
inline constexpr double kZEPIdleExitDelay = 15;
inline constexpr std::string_view kZEPConnectTimerIdentifier = "ZEPDaemon-courierconnecttimer";
inline constexpr std::string_view kZEPIsConnectedNotification = "QTPushIsConnectedToken";
inline constexpr std::string_view kZEPSafeToSendNotification = "ZEPSafeToSendFilterNotification";
inline constexpr std::string_view kZEPShutdownNotification = "com.tamsor.homlet.deviceWillShutDown";
inline constexpr std::string_view kZEPLaunchEventStream = "com.tamsor.notifyd.matching";
// The daemon's setting that stands for the device property suppressing the proxy manager.
inline constexpr std::string_view kZEPDisableProxyManagerKey = "DisableProxyManager";

struct ZEPDaemonOptions {
    // Ends the process; tests record the status instead.
    std::function<void(int status)> exitProcess;
    // The client service and the launch-event stream (a test may drive the daemon directly).
    bool listen = true;
    // Makes the paired-device proxy manager at start (unless kZEPDisableProxyManagerKey is set).
    ZEPProxyManagerMaker makeProxyManager;
};

class ZEPDaemon final : public ZEPCourierDelegate, public ZEPWYNProxyManagerDelegate {
public:
    explicit ZEPDaemon(ZEPDaemonOptions options = {});
    ~ZEPDaemon() override;
    ZEPDaemon(const ZEPDaemon&) = delete;
    ZEPDaemon& operator=(const ZEPDaemon&) = delete;

    // The start-up sequence; on the main queue.
    void start();

    // For the client request handler.
    void receivedClientConnection();
    std::shared_ptr<ZEPConnectionServer> getConnectionServerForEnvironment(const std::string& environmentName,
                                                                           const std::optional<std::string>& portName,
                                                                           const std::optional<std::string>& processName,
                                                                           bool portNameIsBundleId,
                                                                           const platform::ipc::Connection& peer);
    ZEPCourier* courierForEnvironment(const ZEPEnvironment* environment) const;
    ZEPCourier* courierForEnvironmentName(const std::optional<std::string>& name) const;
    double keepAliveIntervalForEnvironment(const std::optional<std::string>& name) const;
    void requestCourierConnections();
    void invalidateDeviceIdentity();
    std::string connectionsDebuggingState() const;
    bool isInternalBuild() const;
    // Whether the internal-only requests (fake messages) of a log subsystem are allowed: on
    // internal builds, for every subsystem.
    bool allowsInternalSecurityPolicies(std::string_view subsystem) const;

    // ZEPCourierDelegate.
    void courierHasNoConnections(ZEPCourier& courier) override;
    void courierConnectionStatusDidChange(ZEPCourier& courier) override;
    void shouldUseInternetDidChange(ZEPCourier& courier) override;
    ZEPWYNProxyManager* proxyManager() override { return proxyManager_.get(); }

    // ZEPWYNProxyManagerDelegate.
    void proxyManagerCanUseProxyChanged(ZEPWYNProxyManager& manager, bool canUseProxy) override;
    void proxyManagerIncomingPresence(ZEPWYNProxyManager& manager, const ZEPProxyPresence& presence,
                                      const std::string& environmentName) override;

    // The safe-to-send rule.
    void updateSafeToSendFilterForce(bool force);
    bool hasEnabledCouriers() const { return hasEnabledCouriers_; }
    bool systemIsShuttingDown() const { return systemIsShuttingDown_; }
    // The running connect timer's interval.
    std::optional<double> courierConnectTimerInterval() const;
    bool hasInactivityTerminationTimer() const { return static_cast<bool>(inactivityTimer_); }
    const std::optional<std::string>& networkGuidanceString() const { return networkGuidanceString_; }
    std::size_t courierCount() const { return couriers_.size(); }

    ZEPEnvironmentTable& environments() const { return *environments_; }

private:
    void setupNotifyToken();
    bool systemIsReady();
    void updateCourierConnectTimerAndPowerAssertion();
    void clearCourierConnectTimerAndPowerAssertion();
    void connectCouriersTimerFired();
    void enableAllCouriers();
    void loadConnections();
    void schedulePeriodicSignal(double delay);
    void performPeriodicSignal();
    void updateNetworkGuidance();
    void startInactivityTerminationTimerIfNecessary();
    void clearInactivityTerminationTimer();
    void receivedShutdownNotification();
    void startListening();
    void createProxyManagerUnlessDisabled();
    ZEPCourier& courierCreatingIfNeeded(ZEPEnvironment& environment);
    double secondsSinceLastClientConnection() const;

    ZEPDaemonOptions options_;
    std::unique_ptr<PreferenceSource> systemPreferences_;
    std::unique_ptr<ZEPEnvironmentTable> environments_;
    std::map<ZEPEnvironment*, std::unique_ptr<ZEPCourier>> couriers_;
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> courierConnectTimer_;
    std::optional<std::uint64_t> connectAssertion_;
    platform::Timer inactivityTimer_;
    platform::Source sigTermSource_, sigUsr1Source_;
    platform::notify::Registration systemReadyToken_, shutdownToken_;
    bool systemReady_ = false;
    double lastClientConnection_ = 0;  // continuous clock, seconds
    bool hasEnabledCouriers_ = false;
    bool systemIsShuttingDown_ = false;
    platform::ipc::Listener listener_;
    std::optional<std::string> networkGuidanceString_;
    std::unique_ptr<ZEPWYNProxyManager> proxyManager_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd
