// The courier and the network: the interface monitors (link quality, reachability, radio
// state), the network monitor's dual-mode answers, and the power cost of each push.
#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/metrics/ZEPMetricLogging.h"
#include "platform/network/PersistentInterface.h"

namespace zepd {

namespace {
const common::Log kCourierNetworkLog{"com.tamsor.zepd", "courier"};
using platform::connectiontimers::InterfaceMonitor;
}  // namespace

InterfaceMonitor* ZEPCourier::interfaceMonitorOnInterface(std::int64_t interface) const {
    if (interface == kZEPInterfaceWWAN) return interfaceMonitors_[0].get();
    if (interface == kZEPInterfaceNonCellular) return interfaceMonitors_[1].get();
    return nullptr;
}

// -2 when the link quality is not known.
std::int64_t ZEPCourier::linkQualityForInterface(std::int64_t interface) const {
    const InterfaceMonitor* monitor = interfaceMonitorOnInterface(interface == kZEPInterfaceNonCellular ? 1 : 0);
    return monitor && monitor->linkQuality() ? *monitor->linkQuality() : -2;
}

bool ZEPCourier::isWiFiLinkQualityBetter() const {
    const InterfaceMonitor* wwan = interfaceMonitors_[0].get();
    const InterfaceMonitor* wifi = interfaceMonitors_[1].get();
    return wwan && wifi && wwan->isPoorLinkQuality() && !wifi->isPoorLinkQuality() && wifi->isInterfaceUsable() &&
           platform::network::isWakeOnWiFiSupported();
}

// A push costs power by the cellular radio's technology and link quality; unknown values keep
// the last known pair.
void ZEPCourier::notePush() {
    const InterfaceMonitor* wwan = interfaceMonitors_[0].get();
    const auto lq = static_cast<std::int32_t>(wwan && wwan->linkQuality() ? *wwan->linkQuality() : -2);
    const auto rat = static_cast<std::int32_t>(wwan ? wwan->currentRAT() : -1);
    if (lq != -2 && rat != 10 && rat != -1) {
        lastPushLQ_ = lq;
        lastPushRAT_ = rat;
    } else {
        kCourierNetworkLog.info("%{public}s Noting push - using last lq %d and rat %ld  (instead of %d, %ld)", environment_.name(), lastPushLQ_,
                  static_cast<long>(lastPushRAT_), lq, static_cast<long>(rat));
    }
    networkMonitor_->notePushWithCost(
        ZEPNetworkMonitor::powerCostForPushOnRAT(lastPushRAT_, lastPushLQ_, wwan && wwan->isLTEWithCDRX()));
}

void ZEPCourier::networkMonitorEvaluateDualModeState(ZEPNetworkMonitor&, bool shouldUseDualMode) {
    kCourierNetworkLog.info("%{public}s: Received delegate call: shouldUseDualMode is set to %{public}s", environment_.name(),
              shouldUseDualMode ? "YES" : "NO");
    if (courierConnection_->countConnectedInterfaces() > 0) {
        kCourierNetworkLog.info("%{public}s resetting consecutive failures because we have at least one connection", environment_.name());
        consecutiveConnectionFailureCount_ = 0;
    }
    courierConnection_->setIsDualChannelAllowed(shouldUseDualMode);
    adjustConnection();
}

void ZEPCourier::networkMonitorWiFiBecameAssociated(ZEPNetworkMonitor&) {
    kCourierNetworkLog.info("%{public}s: Received networkMonitorWiFiBecameAssociated", environment_.name());
    adjustConnection();
}

void ZEPCourier::networkMonitorEnableWiFiAssertionForPiggybackConnection(ZEPNetworkMonitor&, bool enable) {
    kCourierNetworkLog.info("%{public}s: %{public}s WiFi assertion for piggyback connection", environment_.name(),
              enable ? "Enabling" : "Disabling");
    courierConnection_->setEnableNonCellularOnConnectionManager(enable);
}

void ZEPCourier::interfaceLinkQualityChanged(InterfaceMonitor& monitor, std::optional<std::int64_t> previous) {
    if (monitor.interfaceIdentifier() == 0 && monitor.isPoorLinkQuality() && !InterfaceMonitor::isPoorLinkQuality(previous) &&
        courierConnection_->isConnectedOnInterface(kZEPInterfaceNonCellular)) {
        ZEPAlert("WiFi poorLQ keepAlive sent");
        kCourierNetworkLog.info("%{public}s WiFi poorLQ keepAlive sent", environment_.name());
        performKeepAliveOnInterface(kZEPInterfaceNonCellular, false, 2);
    }
    dumpLogsForInconsistencyIfNecessary();
}

// Suspension and interfaces coming and going are the connection managers' events.
void ZEPCourier::interfaceReachabilityChanged(InterfaceMonitor&) { dumpLogsForInconsistencyIfNecessary(); }

void ZEPCourier::handleConnectionSuspendedOnInterface(std::int64_t interface) {
    ZEPCourierConnection& cc = *courierConnection_;
    if (interface != kZEPInterfaceWWAN || !cc.hasStreamOnInterface(interface) || cc.isSuspendedOnInterface(interface)) return;
    cc.setIsSuspended(true, interface);
    cc.setIsConnected(false, interface);
    cc.stopManagerOnInterface(interface);
    outgoingMessageQueue_.handleConnectionClosedOnInterface(interface);
    tokenRequestQueue_.handleConnectionClosedOnInterface(interface);
}

void ZEPCourier::handleConnectionRecoverFromSuspensionOnInterface(std::int64_t interface) {
    ZEPCourierConnection& cc = *courierConnection_;
    if (interface != kZEPInterfaceWWAN || !cc.isSuspendedOnInterface(interface)) return;
    cc.setIsSuspended(false, interface);
    cc.setIsConnected(true, interface);
    if (cc.countConnectedInterfaces() > 1) networkMonitor_->openedSecondChannel();
    performKeepAliveOnInterface(interface, false, 2);
    outgoingMessageQueue_.handleConnectionOpened();
    tokenRequestQueue_.handleConnectionOpened();
    for (unsigned mode : {0u, 1u})
        if (topicManagers_[mode]) sendFilterMessageOnInterface(interface, topicManagers_[mode].get(), false);
    ZEPTLMLogPushFilterSent(std::nullopt, connectionTypeForInterface(interface), linkQualityOf(interface), 2);
    sendQueuedOutgoingMessages();
    adjustIsConnectedToService();
}

void ZEPCourier::interfaceRadioHotnessChanged(InterfaceMonitor& monitor) {
    kCourierNetworkLog.info("%{public}s %{public}s interface radio hotness changed to %{public}s", environment_.name(),
              monitor.interfaceIdentifier() == 0 ? "NonCellular" : "WWAN", monitor.isRadioHot() ? "YES" : "NO");
    processIsPowerEfficientToSendChange();
}

}  // namespace zepd
