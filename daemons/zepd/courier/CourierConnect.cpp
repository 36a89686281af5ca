// The courier's connection to the push server: whether to connect and on which interface,
// opening and closing streams, failures with their paced reconnects, the events of the
// connection object, the login (presence, connected response, redirect) and the device identity.
#include <cmath>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPConfiguration.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/config/ZEPMultiUser.h"
#include "daemons/zepd/courier/ZEPAddressCache.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/courier/ZEPTokenStore.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "daemons/zepd/daemon/ZEPPowerLog.h"
#include "daemons/zepd/metrics/ZEPMetricLogging.h"
#include "daemons/zepd/protocol/NonceSignature.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "daemons/zepd/proxy/ZEPWYNProxyManager.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/network/PathMonitor.h"
#include "platform/push/PushProtocol.h"
#include "platform/security/Random.h"

namespace zepd {

namespace {

const common::Log kCourierConnectLog{"com.tamsor.zepd", "courier"};
const common::Log kCourierNetworkingLog{"com.tamsor.zepd", "networking"};
constexpr double kLoginMaterialLifetime = 240;
constexpr std::int64_t kReconnectAction = 5;
constexpr double kZEPCourierPendingMessageReconnectTimeInterval = 29.0;
// Consecutive redirects followed before the next one counts as a failed connection.
constexpr std::uint8_t kZEPMaximumRedirects = 5;

std::string name(std::int64_t interface) { return ZEPInterfaceToNSString(interface); }

// The TLS error codes a stream error may carry, described.
std::optional<std::string_view> ZEPTLSErrorText(std::int64_t code) {
    static constexpr std::pair<std::int64_t, std::string_view> kTexts[] = {
        {-9806, "connection closed due to error"},  {-9807, "invalid certificate chain"},
        {-9808, "bad certificate format"},          {-9812, "valid cert chain, untrusted root"},
        {-9813, "cert chain not verified by root"}, {-9814, "chain had an expired cert"},
        {-9815, "chain had a cert not yet valid"},  {-9825, "peer reported misc. bad cert"},
        {-9827, "peer reported certificate revoked"}, {-9828, "peer reported cert expired"},
        {-9829, "peer reported unknown certificate"}, {-9831, "peer reported unknown certificate authority"},
        {-9834, "peer reported decryption error"},  {-9843, "peer name host mismatch"},
        {-9844, "peer dropped connection before responding"}};
    for (const auto& [c, text] : kTexts)
        if (c == code) return text;
    return std::nullopt;
}
const char* connectionTypeName(std::int64_t interface) { return interface == 0 ? "wwan" : "wifi"; }

}  // namespace

// Run conditions.

bool ZEPCourier::shouldRun() const { return enabled_ && (hasListeningTopics() || countActiveSlaves() > 0); }

bool ZEPCourier::computeShouldUseInternet() const { return shouldRun() && !canUseProxy(); }

void ZEPCourier::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    kCourierConnectLog.info("%{public}s setEnabled %{public}s   %{public}s", environment_.name(), enabled ? "YES" : "NO",
              topicManagers_[0]->logStringForCategory(kZEPTopicCategoryServer));
    processStoredIncomingMessages();
    processStoredOutgoingMessages();
    sendQueuedOutgoingMessages();
    processShouldRunChangeIfNecessary();
}

void ZEPCourier::processShouldRunChangeIfNecessary() {
    const bool previous = shouldRun_;
    shouldRun_ = shouldRun();
    if (previous == shouldRun_) return;
    kCourierConnectLog.info("%{public}s shouldRun did change to %{public}s", environment_.name(), shouldRun_ ? "YES" : "NO");
    processShouldUseInternetChangeIfNecessary();
}

void ZEPCourier::processShouldUseInternetChangeIfNecessary() {
    const bool previous = shouldUseInternet_;
    shouldUseInternet_ = computeShouldUseInternet();
    adjustConnection();
    if (shouldUseInternet_ || !shouldRun_) leaveProxyMode();
    else if (proxyManager()) enterProxyMode();
    if (shouldUseInternet_ == previous) return;
    kCourierConnectLog.info("%{public}s shouldUseInternet did change to %{public}s", environment_.name(), shouldUseInternet_ ? "YES" : "NO");
    if (delegate_) delegate_->shouldUseInternetDidChange(*this);
}

void ZEPCourier::adjustIsConnectedToService() {
    const bool throughProxy = canUseProxy() && proxyMaster_ && proxyMaster_->isConnected();
    setIsConnectedToService(throughProxy || courierConnection_->countConnectedInterfaces() > 0);
}

void ZEPCourier::setIsConnectedToService(bool connected) {
    if (connected != isConnectedToService_) {
        kCourierConnectLog.info("%{public}s setting isConnectedToService %{public}s", environment_.name(), connected ? "YES" : "NO");
        isConnectedToService_ = connected;
        const auto clients = connections_;
        for (const auto& c : clients) c->handleConnectionStatusChanged(connected);
    }
    if (delegate_) delegate_->courierConnectionStatusDidChange(*this);
}

std::optional<std::string> ZEPCourier::ifname() const {
    const std::int64_t preferred = courierConnection_->preferredInterface();
    return preferred == 3 ? std::nullopt : courierConnection_->ifnameOnInterface(preferred);
}

void ZEPCourier::requestConnectionIfNeeded() {
    kCourierConnectLog.info("%{public}s requestConnectionIfNeeded", environment_.name());
    requestKeepAlive(false, true, false, kZEPInterfaceNone);
}

void ZEPCourier::requestKeepAlive(bool keepAlive, bool connection, bool shortInterval, std::int64_t interface) {
    ZEPCourierConnection& cc = *courierConnection_;
    const double now = basic_system_time();
    const double elapsed = now - lastClientRequestedKeepaliveTime_;
    const bool any = interface == kZEPInterfaceNone;
    const bool connected = any ? cc.countConnectedInterfaces() > 0 : cc.isConnectedOnInterface(interface);
    const bool hasStream = any ? cc.hasOpenConnection() : cc.hasStreamOnInterface(interface);
    const std::int64_t target = any ? cc.preferredInterface() : interface;
    const bool awaitingAnswer = cc.hasKeepAliveResponseTimerOnInterface(target);
    if (lastClientRequestedKeepaliveTime_ != 0 && elapsed >= 0 && elapsed < 60) {
        kCourierConnectLog.info("%{public}s throttling call to _requestKeepAlive:%{public}s orConnection:%{public}s", environment_.name(),
                  keepAlive ? "YES" : "NO", connection ? "YES" : "NO");
        return;
    }
    if (connected && !awaitingAnswer) {
        if (!keepAlive) return;
        performKeepAliveOnInterface(target, shortInterval, 2);
        lastClientRequestedKeepaliveTime_ = now;
        return;
    }
    if (hasStream) {
        kCourierConnectLog.info("%{public}s ignoring request to keepAlive/reconnect conn: %p connectTimer: %{public}s keepAliveTimer: %{public}s",
                  environment_.name(), static_cast<const void*>(&cc),
                  cc.hasConnectionEstablishTimerOnInterface(target) ? "YES" : "NO", awaitingAnswer ? "YES" : "NO");
        return;
    }
    if (!connection) return;
    adjustConnection(interface);
    if (any ? cc.hasOpenConnection() : cc.hasStreamOnInterface(interface)) lastClientRequestedKeepaliveTime_ = now;
}

// Interfaces of the device's network.
bool ZEPCourier::isInternetReachableOnInterface(std::int64_t interface) const {
    return isInterfaceUsable(interface == kZEPInterfaceNonCellular ? kZEPInterfaceNonCellular : kZEPInterfaceWWAN);
}

bool ZEPCourier::isWWANInterfaceSuspended() const {
    auto status = platform::device::Device::shared().networkStatus();
    if (!status) return false;
    for (const auto& [ifname, entry] : status->interfaces)
        if (entry.boolAt("Cellular").value_or(false) && entry.boolAt("Suspended").value_or(false)) return true;
    return false;
}

bool ZEPCourier::isInterfaceUsable(std::int64_t interface) const {
    auto status = platform::device::Device::shared().networkStatus();
    if (!status) return false;
    for (const auto& [ifname, entry] : status->interfaces) {
        const bool cellular = entry.find("Cellular") && entry.find("Cellular")->asBool().value_or(false);
        const bool up = entry.find("Up") && entry.find("Up")->asBool().value_or(false);
        if (up && cellular == (interface == 0)) return true;
    }
    return false;
}

// A channel whose interface went away has failed, as its socket would (loopback sockets outlive
// the simulated interface). Interfaces coming up are the connection managers' events.
void ZEPCourier::networkPathChanged(const platform::network::NetworkPath& path) {
    kCourierConnectLog.info("%{public}s network changed: %{public}s", environment_.name(), path.satisfied ? "reachable" : "unreachable");
    // The interface monitors first, whichever of the two hears the change first: a cellular link
    // put on hold is suspended, not failed.
    for (auto& monitor : interfaceMonitors_)
        if (monitor) monitor->refresh();
    dumpLogsForInconsistencyIfNecessary();
    for (std::int64_t i : {kZEPInterfaceWWAN, kZEPInterfaceNonCellular})
        if (courierConnection_->hasStreamOnInterface(i) && !isInterfaceUsable(i) && !courierConnection_->isSuspendedOnInterface(i) &&
            !(i == kZEPInterfaceWWAN && interfaceMonitors_[0] && interfaceMonitors_[0]->isSuspended())) {
            kCourierConnectLog.info("%{public}s: %{public}s is no longer usable", environment_.name(), name(i));
            handleConnectionFailureOnInterface(i, false);
        }
}

bool ZEPCourier::adjustConnection(std::int64_t preference) {
    kCourierConnectLog.info("ZEPCourier %{public}s adjusting connection. Connected on %lu interfaces. Current link quality: %lld",
                            environment_.name(), static_cast<unsigned long>(courierConnection_->countConnectedInterfaces()),
                            static_cast<long long>(linkQualityForInterface(courierConnection_->preferredInterface())));
    if (shouldUseInternet_) {
        kCourierConnectLog.info("%{public}s calling _connectStream with interface preference %{public}s", environment_.name(), name(preference));
        if (preference != 3 || !networkMonitor_->shouldUseDualMode()) return connectStreamWithInterfacePreference(preference);
        // Dual mode: each channel that is not open is opened.
        kCourierConnectLog.info("%{public}s _connectStream has None preference and dual channel is enabled.", environment_.name());
        bool opened = false;
        if (!courierConnection_->hasStreamOnInterface(kZEPInterfaceWWAN)) {
            kCourierConnectLog.info("%{public}s _connectStream - kicking WWAN for dual channel", environment_.name());
            opened = connectStreamWithInterfacePreference(kZEPInterfaceWWAN);
        }
        if (!courierConnection_->hasStreamOnInterface(kZEPInterfaceNonCellular)) {
            kCourierConnectLog.info("%{public}s _connectStream - kicking NonCellular for dual channel", environment_.name());
            opened = connectStreamWithInterfacePreference(kZEPInterfaceNonCellular) || opened;
        }
        return opened;
    }
    if (courierConnection_->hasOpenConnection())
        kCourierConnectLog.info("%{public}s: Disconnecting from courier as there are no more connections with enabled topics, we have been "
                  "disabled, or we are in push proxy mode.",
                  environment_.name());
    courierConnection_->stopManagerOnInterface(3);
    disconnectAllStreams();
    return false;
}

bool ZEPCourier::connectStreamWithInterfacePreference(std::int64_t p) {
    ZEPCourierConnection& cc = *courierConnection_;
    const bool dual = networkMonitor_->shouldUseDualMode();
    kCourierConnectLog.info("%{public}s attempting to _connectStream. currently onInterface %{public}s consecutiveFailures %lu preference "
              "%{public}s shouldUseDualChannel %{public}s. Connected on %lu interfaces.",
              environment_.name(), name(cc.preferredInterface()), static_cast<unsigned long>(consecutiveConnectionFailureCount_),
              name(p), dual ? "YES" : "NO", static_cast<unsigned long>(cc.countConnectedInterfaces()));
    if (delayedReconnectTimer_) {
        kCourierConnectLog.info("%{public}s: Not connecting. {delayedReconnectTimer:%{public}s}", environment_.name(), "pending");
        return false;
    }
    lastConnectionAttempt_ = basic_system_time();
    if (!getClientIdentity()) {
        kCourierConnectLog.error("No identity, can't connect");
        handleConnectionFailureOnInterface(3, true);
        return false;
    }
    if (!dual && p == 3 && cc.hasOpenConnection()) {
        kCourierConnectLog.info("%{public}s _connectStream - caller is ensuring that we are connected. We are so there's nothing to do here. "
                  "- Connected on %lu interfaces.",
                  environment_.name(), static_cast<unsigned long>(cc.countConnectedInterfaces()));
        return false;
    }
    if (cc.hasStreamOnInterface(p)) {
        kCourierConnectLog.info("%{public}s _connectStream - called with a preference %{public}s that matches our current connection "
                  "%{public}s, nothing to do",
                  environment_.name(), name(p), name(cc.preferredInterface()));
        return false;
    }
    if (dual && p == 3 && cc.hasStreamOnInterface(kZEPInterfaceWWAN) && cc.hasStreamOnInterface(kZEPInterfaceNonCellular)) {
        kCourierConnectLog.info("%{public}s _connectStream - should use dual channel, no preference specified and we are already connected on "
                                "both channels.",
                                environment_.name());
        return false;
    }
    const bool wwanUsable = isInterfaceUsable(0), wifiUsable = isInterfaceUsable(1);
    const int closedUsable = (wwanUsable && !cc.hasStreamOnInterface(0) ? 1 : 0) + (wifiUsable && !cc.hasStreamOnInterface(1) ? 1 : 0);
    if (dual && cc.hasOpenConnection() && closedUsable == 0) {
        kCourierConnectLog.info("%{public}s _connectStream - dual channel with %lu connected interfaces. isWWANUsable %{public}s, isWiFiUsable "
                                "%{public}s. Not attempting to connect.",
                                environment_.name(), static_cast<unsigned long>(cc.countConnectedInterfaces()), wwanUsable ? "YES" : "NO",
                                wifiUsable ? "YES" : "NO");
        consecutiveConnectionFailureCount_ = 0;
        return false;
    }
    if (!dual && cc.hasOpenConnection()) {
        const auto* wwan = interfaceMonitorOnInterface(kZEPInterfaceWWAN);
        if (p == 0 && !(wwan && wwan->isInterfaceHistoricallyUsable() && isInterfaceUsable(kZEPInterfaceWWAN))) {
            kCourierConnectLog.info("%{public}s _connectStream - want wwan but it is not historically usable, nothing to do", environment_.name());
            return false;
        }
        if (p == 1 && !wifiUsable) {
            kCourierConnectLog.info("%{public}s _connectStream - want wifi but it is not currently usable, nothing to do", environment_.name());
            return false;
        }
    }
    if (closedUsable == 0) {
        kCourierConnectLog.info("%{public}s _connectStream - we want to connect but no closed interfaces are usable, scheduling a reconnect. "
                                "%{public}s",
                                environment_.name(), cc.label());
        for (std::int64_t i : p == 3 ? std::vector<std::int64_t>{1, 0} : std::vector<std::int64_t>{p})
            if (!cc.hasStreamOnInterface(i)) {
                kCourierConnectLog.info("%{public}s scheduled on %{public}s", environment_.name(), name(i));
                cc.resumeManagerWithAction(kReconnectAction, i);
            }
        return false;
    }
    std::int64_t a;
    if (dual) {
        a = wwanUsable && !cc.hasStreamOnInterface(kZEPInterfaceWWAN) ? kZEPInterfaceWWAN : kZEPInterfaceNonCellular;
        if (p != 3 && !cc.hasStreamOnInterface(p) && ((p == kZEPInterfaceNonCellular && wifiUsable) || (p == kZEPInterfaceWWAN && wwanUsable)))
            a = p;
    } else {
        if (p != 3) disconnectStreamForInterface(p);
        if (const std::int64_t c = cc.connectingInterface(); c != 3) {
            kCourierConnectLog.info("%{public}s: _connectStream - Disconnecting pending connection on %{public}s before opening a new one.",
                      environment_.name(), name(c));
            disconnectStreamForInterface(c);
        }
        if (wwanUsable && !wifiUsable) a = 0;
        else if (wifiUsable && !wwanUsable) a = 1;
        else if (p != 3) a = p;
        else {
            // After a failure the connection object's turn decides; otherwise cellular, unless Wi-Fi's
            // link is the better one.
            const std::int64_t n = cc.nextConnectionAttemptInterface();
            if (n != 3 && consecutiveConnectionFailureCount_ != 0) {
                a = n;
            } else {
                const bool wifiBetter = isWiFiLinkQualityBetter();
                a = wifiBetter ? 1 : 0;
                kCourierConnectLog.info("%{public}s: No interface preference specified. Is WiFi lq better? %{public}s", environment_.name(),
                                        wifiBetter ? "YES" : "NO");
            }
        }
    }
    if (!dual && cc.countConnectedInterfaces() == 0) {
        kCourierConnectLog.info("%{public}s: _connectStream - We have no connections, stopping the connectionManager on all interfaces",
                  environment_.name());
        cc.stopManagerOnInterface(3);
    }
    kCourierConnectLog.info("%{public}s _connectStream - Stopping the connectionManager on our attemptInterface %{public}s", environment_.name(),
              name(a));
    cc.stopManagerOnInterface(a);
    kCourierConnectLog.info("%{public}s: isWWANUsable %{public}s  isWiFiUsable %{public}s onInterface %{public}s", environment_.name(),
                            wwanUsable ? "YES" : "NO", wifiUsable ? "YES" : "NO", name(a));
    bool useAlternatePort = false;
    if (a == kZEPInterfaceNonCellular) {
        if (!connectionMethodPicker_) connectionMethodPicker_ = std::make_unique<ZEPConnectionMethodPicker>();
        useAlternatePort = connectionMethodPicker_->connectionType() == 1;
    }
    if (platform::security::randomBelow(100) < lastIPCachingPercentage_ && !cc.usingCachedIPAddressOnInterface(a) &&
        !cc.redirectHost()) {
        kCourierConnectLog.info("%{public}s device selected to connect using cached ip if possible on %{public}s", environment_.name(), name(a));
        useCachedLastIPIfPossible(a);
    }
    if (!cc.shouldConnectOnInterface(a)) {
        kCourierConnectLog.info("%{public}s device should not connect on interface %{public}s", environment_.name(), name(a));
        cc.resumeManagerWithAction(kReconnectAction, a);
        return false;
    }
    cc.connectOnInterface(a, useAlternatePort, connectionMethodPicker_ ? connectionMethodPicker_->proxyPropertyName() : std::nullopt,
                          connectionMethodPicker_ ? connectionMethodPicker_->proxyPropertyValue() : std::nullopt);
    kCourierConnectLog.info("Opening stream onInterface: %{public}s, %{public}s", name(a), environment_.name());
    kCourierConnectLog.info("%{public}s: Connecting courier stream using configuration bag at %{public}s and port TCP %lu", environment_.name(),
              environment_.configurationURL().value_or("(null)"),
              static_cast<unsigned long>(useAlternatePort ? environment_.alternatePort() : environment_.port()));
    cc.setObject(common::Value(basic_system_time()), "startedOpeningStream", a);
    cc.startConnectionEstablishTimerOnInterface(a);
    ZEPPowerLog("Opened Connection Stream", {{"Interface", common::Value(connectionTypeName(a))},
                                             {"LinkQuality", common::Value(linkQualityForInterface(a))}});
    return true;
}

void ZEPCourier::disconnectAllStreams() {
    disconnectStreamForInterface(1);
    disconnectStreamForInterface(0);
}

void ZEPCourier::disconnectStreamForInterface(std::int64_t i) {
    ZEPCourierConnection& cc = *courierConnection_;
    kCourierConnectLog.info("%{public}s _disconnectStream for interface: %{public}s", environment_.name(), name(i));
    cc.setIsSuspended(false, i);
    if (!cc.redirectHost()) cc.clearRedirectCount();
    const bool wasConnected = cc.isConnectedOnInterface(i);
    const bool hadStream = cc.hasStreamOnInterface(i);
    cc.closeStreamForInterface(i);
    cc.setIsConnected(false, i);
    processIsPowerEfficientToSendChange();
    if (wasConnected) {
        if (cc.countConnectedInterfaces() == 1) networkMonitor_->closedSecondChannel(i);
        outgoingMessageQueue_.handleConnectionClosedOnInterface(i);
        tokenRequestQueue_.handleConnectionClosedOnInterface(i);
        if (cc.countConnectedInterfaces() > 0) {
            kCourierConnectLog.info("%{public}s Resending any pending messages that had been sent over our now dead interface %{public}s",
                      environment_.name(), name(i));
            sendQueuedOutgoingMessages();
        }
        cc.clearKeepAliveResponseTimerOnInterface(i);
    } else if (hadStream) {
        cc.clearConnectionEstablishTimerOnInterface(i);
    }
    clearProxySlavesOnInterface(i);
    if (enabled_) kCourierConnectLog.info("Connection closed %{public}s %{public}s", environment_.name(), name(i));
    adjustIsConnectedToService();
}

void ZEPCourier::forceReconnections() {
    kCourierConnectLog.info("%{public}s Forcing reconnections on all interfaces", environment_.name());
    disconnectAllStreams();
    adjustConnection();
}

void ZEPCourier::clearReconnectTimers() {
    for (auto* timer : {&delayedReconnectTimer_, &pendingMessageReconnectTimer_}) {
        if (*timer) (*timer)->invalidate();
        timer->reset();
    }
}

bool ZEPCourier::isCellularRidar() {
    const auto baseband = platform::device::Device::shared().property("HasBaseband");
    return baseband && baseband->asBool().value_or(false);
}

ZEPSymptomReporter& ZEPCourier::symptomReporter() {
    if (!symptomReporter_) symptomReporter_ = std::make_unique<ZEPSymptomReporter>();
    return *symptomReporter_;
}

// One timer of each kind: arming one drops the armed one.
void ZEPCourier::armReconnectTimer(std::unique_ptr<platform::connectiontimers::ConnectionTimer>& timer, double seconds,
                                   void (ZEPCourier::*fired)()) {
    if (timer) timer->invalidate();
    std::weak_ptr<bool> alive = alive_;
    timer = std::make_unique<platform::connectiontimers::ConnectionTimer>(
        seconds, "ZEPCourier", platform::connectiontimers::Waking::WakesSystem,
        [this, alive, fired] {
            if (!alive.expired()) (this->*fired)();
        },
        platform::device::Device::shared());
    timer->setMinimumEarlyFireProportion(1.0);
    timer->scheduleInQueue(platform::Queue::main());
}

void ZEPCourier::delayedReconnectTimerFired() {
    kCourierConnectLog.info("%{public}s: _delayedReconnectTimerFired! Connecting now.", environment_.name());
    delayedReconnectTimer_->invalidate();
    delayedReconnectTimer_.reset();
    adjustConnection(courierConnection_->nextConnectionAttemptInterface());
}

void ZEPCourier::pendingMessageReconnectTimerFired() {
    kCourierConnectLog.info("%{public}s: _pendingMessageReconnectTimerFired! hasEagerMessages? %{public}s hasPendingMessages? %{public}s",
              environment_.name(), outgoingMessageQueue_.hasEagerMessages() ? "YES" : "NO",
              outgoingMessageQueue_.hasPendingMessages() ? "YES" : "NO");
    pendingMessageReconnectTimer_->invalidate();
    pendingMessageReconnectTimer_.reset();
    adjustConnection(courierConnection_->nextConnectionAttemptInterface());
}

// The one place where a failed or lost connection leads to the next attempt: the first failure
// (the first three with critical reliability) reconnects at once; later ones wait for eager
// outgoing messages (29 s after the last attempt) or the connection manager's back-off.
void ZEPCourier::handleConnectionFailureOnInterface(std::int64_t i, bool forceDelayedReconnect) {
    ZEPCourierConnection& cc = *courierConnection_;
    const bool wasConnecting = cc.isConnectingOnInterface(i);
    const bool usedCachedAddress = cc.usingCachedIPAddressOnInterface(i);
    if (i == 0 || i == 1) disconnectStreamForInterface(i);
    bool delay = false;
    if (wasConnecting) {
        delay = i == kZEPInterfaceNonCellular && isCellularRidar() && consecutiveConnectionFailureCount_ == 0;
        if (delay)
            kCourierConnectLog.info("%{public}s: Always delay reconnect for %f seconds on cellular ridar after first connection failure over WiFi",
                      environment_.name(), delayedReconnectInterval_);
        if (usedCachedAddress) cacheIPAddress(std::nullopt, i);
        else useCachedLastIPIfPossible(i);
        cc.setIsConnecting(false, i);
    }
    if (consecutiveConnectionFailureCount_ != 0) {
        if (i == kZEPInterfaceNonCellular && isCellularRidar()) {
            kCourierConnectLog.info("%{public}s: posting ZEPDDetectedUnusableWiFi", environment_.name());
            (void)platform::notify::post("ZEPDDetectedUnusableWiFi");
        }
        symptomReporter().reportConnectionFailureOnInterface(i);
    }
    ++consecutiveConnectionFailureCount_;
    cc.setObject(std::nullopt, "connectionEstablished", i);
    const bool dual = networkMonitor_->shouldUseDualMode();
    kCourierConnectLog.info("%{public}s: Disconnected in response to connection failure on interface %{public}s. (Consecutive failures: "
              "%lu) isConnected %{public}s onInterface %{public}s  shouldUseDualChannel %{public}s. Connected on %lu interfaces.",
              environment_.name(), name(i), static_cast<unsigned long>(consecutiveConnectionFailureCount_),
              cc.isConnectedOnInterface(i) ? "YES" : "NO", name(i), dual ? "YES" : "NO",
              static_cast<unsigned long>(cc.countConnectedInterfaces()));
    std::int64_t n = i;
    if (!dual) {
        if (cc.countConnectedInterfaces() > 0) {
            kCourierConnectLog.info("%{public}s: We are still connected on another interface. No need to retry/schedule a retry.", environment_.name());
            cc.stopManagerOnInterface(i);
            return;
        }
        if (cc.connectingInterface() != 3) {
            kCourierConnectLog.info("%{public}s: We have an open connection attempt on another interface. No need to retry/schedule a retry.",
                      environment_.name());
            cc.stopManagerOnInterface(i);
            return;
        }
        n = cc.nextConnectionAttemptInterface();
        if (consecutiveConnectionFailureCount_ == 1 && isWiFiLinkQualityBetter()) n = kZEPInterfaceNonCellular;
        // Nothing attempted yet: the failed interface, or NonCellular when there was none.
        if (n == 3) n = i == 3 ? kZEPInterfaceNonCellular : i;
    }
    std::uint32_t methodType = 0;
    if (connectionMethodPicker_) {
        connectionMethodPicker_->chooseAlternateMethod(i);
        methodType = connectionMethodPicker_->connectionType();
    }
    bool now = enableCriticalReliability_ ? consecutiveConnectionFailureCount_ < 3 : consecutiveConnectionFailureCount_ == 1;
    if (!now) now = !cc.shouldClientScheduleReconnectDueToFailureOnInterface(i) || methodType != 0;
    if (forceDelayedReconnect) {
        kCourierConnectLog.info("%{public}s: forceDelayedReconnect.", environment_.name());
        now = false;
    }
    if (delay && delayedReconnectInterval_ > 0 && shouldUseInternet_) {
        armReconnectTimer(delayedReconnectTimer_, delayedReconnectInterval_, &ZEPCourier::delayedReconnectTimerFired);
        kCourierConnectLog.info("%{public}s: scheduled reconnect in %f seconds", environment_.name(), delayedReconnectInterval_);
    } else if (now) {
        cc.resumeManagerWithAction(1, i);
        cc.stopManagerOnInterface(i);
        // A stream just opened: slave presences wait for its answer.
        if (adjustConnection(n)) return;
    } else if (outgoingMessageQueue_.hasEagerMessages()) {
        const double elapsed = std::fabs(basic_system_time() - lastConnectionAttempt_);
        if (elapsed > kZEPCourierPendingMessageReconnectTimeInterval) {
            kCourierConnectLog.info("%{public}s has eager messages and it's been %f > %f, trying to reconnect now.", environment_.name(), elapsed,
                      kZEPCourierPendingMessageReconnectTimeInterval);
            if (adjustConnection(n)) return;
        } else {
            armReconnectTimer(pendingMessageReconnectTimer_, kZEPCourierPendingMessageReconnectTimeInterval - elapsed,
                              &ZEPCourier::pendingMessageReconnectTimerFired);
            kCourierConnectLog.info("%{public}s has pending messages but it hasn't been long enough since the last connection attempt. "
                      "Scheduling retry in %f",
                      environment_.name(), kZEPCourierPendingMessageReconnectTimeInterval - elapsed);
        }
    } else if (shouldUseInternet_) {
        cc.resumeManagerWithAction(kReconnectAction, n);
    }
    processPendingProxyPresences();
}

// The address cache: per environment, the server address of the last accepted connection.

void ZEPCourier::cacheIPAddress(const std::optional<std::string>& address, std::int64_t i) {
    kCourierConnectLog.info("%{public}s cache ip address %{public}s on interface %{public}s", environment_.name(), address.value_or("(null)"), name(i));
    ZEPCacheIPAddress(environment_.name(), address);
    courierConnection_->setCachedIPAddress(std::nullopt, i);
}

void ZEPCourier::useCachedLastIPIfPossible(std::int64_t i) {
    auto cached = ZEPCachedIPAddressIfUsable(environment_.name(), lastIPCachingTTLSeconds_);
    if (!cached) return;
    courierConnection_->setCachedIPAddress(cached->ip, i);
    kCourierConnectLog.info("%{public}s %s setCachedIPAddress %{public}s with age %f on interface %{public}s", environment_.name(),
              "_useCachedLastIPIfPossible:", cached->ip, cached->age, name(i));
}

// Events of the connection object.

void ZEPCourier::courierConnectionManagerHandleEvent(ZEPCourierConnection&, platform::connectiontimers::ConnectionManager& manager,
                                                     int event, const platform::connectiontimers::ConnectionManagerEventContext& context,
                                                     std::int64_t interface) {
    ZEPCourierConnection& cc = *courierConnection_;
    switch (event) {
    case platform::connectiontimers::kKeepAliveDueEvent:
        return keepAliveEventOnInterface(manager, context.firedEarlyToCoalesce, interface);
    case 3:
    case 4:
    case 5:
        // The manager wants the connection renewed.
        kCourierConnectLog.info("%{public}s handleEvent: %d onInterface %{public}s", environment_.name(), event, name(interface));
        if (networkMonitor_->shouldUseDualMode()) {
            disconnectStreamForInterface(interface);
            adjustConnection(interface);
        } else {
            disconnectAllStreams();
            adjustConnection(cc.nextConnectionAttemptInterface());
        }
        return;
    case platform::connectiontimers::kInterfaceUpEvent:
    case platform::connectiontimers::kInterfaceDownEvent: return persistentInterfaceEvent(event == platform::connectiontimers::kInterfaceUpEvent, interface);
    default: return;
    }
}

// The persistent interface went up or down: a suspended cellular link keeps its stream, one that
// went away closes it; a change while nothing is open is a chance to connect.
void ZEPCourier::persistentInterfaceEvent(bool up, std::int64_t interface) {
    ZEPCourierConnection& cc = *courierConnection_;
    const bool dual = networkMonitor_->shouldUseDualMode();
    if (up) kCourierConnectLog.info("%{public}s: Persistent interface went up", environment_.name());
    kCourierConnectLog.info("%{public}s: Persistent interface went %s. onInterface: %{public}s conn %p connectTimer %{public}s reachable? "
                            "%{public}s shouldUseDualChannel? %{public}s  onInterface: %{public}s",
                            environment_.name(), up ? "active" : "inactive", name(interface), static_cast<const void*>(&cc),
                            cc.hasConnectionEstablishTimerOnInterface(interface) ? "YES" : "NO",
                            isInternetReachableOnInterface(interface) ? "YES" : "NO", dual ? "YES" : "NO", name(cc.preferredInterface()));
    const bool wwanUp = isInterfaceUsable(kZEPInterfaceWWAN);
    if (interface == kZEPInterfaceWWAN && cc.remainsConnectedWhenWWANSuspends()) {
        if (!up && !wwanUp && isWWANInterfaceSuspended()) {
            kCourierConnectLog.info("Cellular interface is suspended");
            handleConnectionSuspendedOnInterface(kZEPInterfaceWWAN);
        } else if (!up && !wwanUp) {
            disconnectStreamForInterface(kZEPInterfaceWWAN);
        } else if (up && wwanUp) {
            kCourierConnectLog.info("Cellular interface is recovering from suspension");
            handleConnectionRecoverFromSuspensionOnInterface(kZEPInterfaceWWAN);
        }
    }
    if (dual) {
        if (!cc.hasStreamOnInterface(interface) && isInternetReachableOnInterface(interface)) adjustConnection(interface);
        return;
    }
    if (!cc.hasOpenConnection() && (wwanUp || isInterfaceUsable(kZEPInterfaceNonCellular))) {
        kCourierConnectLog.info("%{public}s: Reconnecting because of an interface change while disconnected.", environment_.name());
        adjustConnection();
    } else if (cc.hasStreamOnInterface(kZEPInterfaceWWAN) && !wwanUp) {
        kCourierConnectLog.info("%{public}s: WWAN interface went down. Attempting to switch to WiFi.", environment_.name());
        adjustConnection(kZEPInterfaceNonCellular);
    }
}

void ZEPCourier::keepAliveEventOnInterface(const platform::connectiontimers::ConnectionManager& manager, bool firedEarly,
                                           std::int64_t interface) {
    ZEPCourierConnection& cc = *courierConnection_;
    const bool v2 = cc.keepAliveV2SupportedOnInterface(interface);
    kCourierConnectLog.info("%{public}s: received QTEventPushKeepAlive call back, keepAliveV2SupportedOnInterface: %{public}s", environment_.name(),
              v2 ? "YES" : "NO");
    if (!cc.isConnectedOnInterface(interface)) return;
    if (v2) {
        // The second scheme's server answers each keep-alive after the interval: a keep-alive that
        // fell due means that answer is overdue. One fired early, on a wake for another reason, is a
        // cheap moment to send the next.
        if (firedEarly) {
            kCourierConnectLog.info("%{public}s: QTEventPushKeepAlive callback is an early fire from %{public}s", environment_.name(),
                                    manager.serviceIdentifier());
            return performKeepAliveOnInterface(interface, false, 2);
        }
        submitKeepAliveTLMOnInterface(interface, false);
        ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(interface), linkQualityOf(interface), 3, 0, 0.0);
        return handleConnectionFailureOnInterface(interface, false);
    }
    const bool dual = networkMonitor_->shouldUseDualMode();
    kCourierConnectLog.info("%{public}s: performing keepAlive for interface %{public}s. Should use dual channel? %{public}s", environment_.name(),
              name(interface), dual ? "YES" : "NO");
    performKeepAliveOnInterface(interface, false, 2);
    if (dual) return;
    // Under the first scheme each keep-alive is a chance to move to the cheaper interface.
    const std::int64_t preferred = cc.preferredInterface();
    if (preferred == kZEPInterfaceNonCellular && interfaceMonitors_[0]->isInterfaceHistoricallyUsable() && !isWiFiLinkQualityBetter()) {
        kCourierConnectLog.info("%{public}s: QTEventPushKeepAlive - we're connected over wifi and wwan is historically usable. Attempting to switch "
                  "to WWAN.",
                  environment_.name());
        ZEPAlert("WiFi keepAliveTime-try WWAN");
        adjustConnection(kZEPInterfaceWWAN);
    } else if (preferred == kZEPInterfaceWWAN && isWiFiLinkQualityBetter()) {
        kCourierConnectLog.info("%{public}s: QTEventPushKeepAlive - we're connected over wwan but WiFi is better LQ. Attempting to switch to WiFi.",
                  environment_.name());
        ZEPAlert("WWAN keepAliveTime-try WiFi");
        adjustConnection(kZEPInterfaceNonCellular);
    }
}

void ZEPCourier::courierConnectionDisconnectStreamOnInterface(ZEPCourierConnection& connection, std::int64_t interface) {
    kCourierConnectLog.info("%{public}s courierConnection %p asked us to disconnect stream on interface %{public}s. Connected on %lu interfaces.",
              environment_.name(), static_cast<const void*>(&connection), name(interface),
              static_cast<unsigned long>(connection.countConnectedInterfaces()));
    ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(interface), linkQualityOf(interface), 2, 0, 0.0);
    disconnectStreamForInterface(interface);
}

void ZEPCourier::courierConnectionHasDeterminedServerHostname(ZEPCourierConnection& connection, const std::string& host,
                                                              std::int64_t interface) {
    kCourierConnectLog.info("%{public}s: Connecting to courier %{public}s with connection: %p onInterface: %{public}s", environment_.name(), host,
              static_cast<const void*>(&connection), name(interface));
    connection.startConnectionEstablishTimerOnInterface(interface);
}

void ZEPCourier::courierConnectionConnectionEstablishTimerFired(ZEPCourierConnection& connection, std::int64_t interface) {
    ZEPAlert("Didn't connect in time. " + std::string(environment_.name()) + " " + name(interface));
    kCourierConnectLog.info("%{public}s: Connection establish timer fired. Connection failed onInterface %{public}s. Connected on %lu interfaces. "
              "Current link quality: %lld",
              environment_.name(), name(interface), static_cast<unsigned long>(connection.countConnectedInterfaces()),
              static_cast<long long>(linkQualityForInterface(interface)));
    connection.clearConnectionEstablishTimerOnInterface(interface);
    ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(interface), linkQualityOf(interface), 4, 0, 0.0);
    handleConnectionFailureOnInterface(interface, false);
}

void ZEPCourier::courierConnectionStreamEndedOnInterface(ZEPCourierConnection&, std::int64_t interface) {
    kCourierConnectLog.info("%{public}s: Stream end encountered for %{public}s onInterface %{public}s", environment_.name(),
              environment_.name(), name(interface));
    ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(interface), linkQualityOf(interface), 1, 0, 0.0);
    handleConnectionFailureOnInterface(interface, false);
    ZEPPowerLog("Connection Stream Ended", {{"Interface", common::Value(connectionTypeName(interface))},
                                            {"LinkQuality", common::Value(linkQualityForInterface(interface))}});
}

void ZEPCourier::courierConnectionErrorOccured(ZEPCourierConnection& connection, const common::Error& error, std::int64_t interface) {
    if (kCourierNetworkingLog.enabled(common::log::Level::Debug))
        if (auto tcp = connection.tcpInfoDescription()) kCourierNetworkingLog.debug("tcp_info: %{public}s", *tcp);
    const auto tls = ZEPTLSErrorText(error.code());
    const std::string described = tls ? "TLS Error Code=" + std::to_string(error.code()) + " \"" + std::string(*tls) + "\"" : error.description();
    kCourierConnectLog.info("%{public}s: Stream error occurred for %{public}s onInterface %{public}s: %{public}s", environment_.name(),
              environment_.name(), name(interface), described);
    const std::uint32_t ssl = ZEPMetricPushConnectionSSLErrorFromErrorCode(error.code());
    ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(interface), 0.0, 0, ssl,
                                        ssl == 0 ? static_cast<double>(error.code()) : 0.0);
    ZEPPowerLog("Connection Stream End Error", {{"Interface", common::Value(connectionTypeName(interface))},
                                                {"LinkQuality", common::Value(linkQualityForInterface(interface))}});
    channelBookkeeping_.setConnectionFailure(error, interface);
    handleConnectionFailureOnInterface(interface, false);
}

void ZEPCourier::courierConnectionReceivedServerBag(ZEPCourierConnection& connection,
                                                    const std::shared_ptr<ZEPConfiguration>& bag) {
    if (!bag) return;
    auto boolNumber = [](std::optional<bool> b) { return b ? std::optional<double>(*b ? 1 : 0) : std::nullopt; };
    networkMonitor_->setDisableCostDrivenDualChannelAttempts(boolNumber(bag->disableCostDrivenDualChannelAttempts()));
    networkMonitor_->setPiggybackDualChannelAttempts(bag->piggybackDualChannelAttempts());
    networkMonitor_->setCostDrivenDualChannelAttempts(bag->costDrivenDualChannelAttempts());
    networkMonitor_->setDisableDualModePiggybackTimer(boolNumber(bag->disableDualModePiggybackTimer()));
    if (auto v = bag->tlmSlowReceiveThreshold(); v && *v > 5.0) {
        slowReceiveThreshold_ = *v;
        kCourierConnectLog.info("%{public}s: slowReceiveThresholdNum = %f", environment_.name(), *v);
    }
    if (auto v = bag->keepAliveV2TimeDriftMaximum()) {
        keepAliveV2TimeDriftMaximum_ = *v;
        kCourierConnectLog.info("%{public}s: keepAliveV2TimeDriftMaximum = %f", environment_.name(), *v);
    }
    outgoingMessageQueue_.setNumberOfCriticalMessageFlushesBeforeDisconnecting(bag->numberOfCriticalMessageKeepAlivesBeforeDisconnecting());
    outgoingMessageQueue_.setCriticalMessageKeepAliveTimerDuration(bag->criticalMessageKeepAliveTimerDuration());
    outgoingMessageQueue_.setCriticalMessageTimeout(bag->criticalMessageTimeout());
    outgoingMessageQueue_.setForcedShortTimeoutInterval(bag->forcedShortTimeoutInterval());
    if (auto v = bag->lastIPCachingPercentage()) {
        lastIPCachingPercentage_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*v, 0, 100));
        kCourierConnectLog.info("%{public}s: lastIPCachingPercentage = %lld", environment_.name(), static_cast<long long>(*v));
    }
    if (auto v = bag->lastIPCachingTTLMinutesV2() ? bag->lastIPCachingTTLMinutesV2() : bag->lastIPCachingTTLMinutes()) {
        lastIPCachingTTLSeconds_ = std::floor(*v) * 60.0;
        kCourierConnectLog.info("%{public}s: lastIPCachingTTLSeconds = %f", environment_.name(), lastIPCachingTTLSeconds_);
    }
    if (auto v = bag->firstUnlockDeliveryStatusPercentage()) {
        firstUnlockDeliveryStatusPercentage_ = static_cast<std::uint32_t>(*v);
        kCourierConnectLog.info("%{public}s: firstUnlockDeliveryStatusPercentage = %lld", environment_.name(), static_cast<long long>(*v));
    }
    if (auto v = bag->powerOptimizationsForExpensiveNetworkingDisabled()) {
        connection.setPowerOptimizationsForExpensiveNetworkingDisabled(*v);
        outgoingMessageQueue_.setPowerOptimizationsForExpensiveNetworkingDisabled(*v);
        kCourierConnectLog.info("%{public}s: powerOptimizationsForExpensiveNetworkingDisabled = %{public}s", environment_.name(), *v ? "YES" : "NO");
    }
    if (auto v = bag->maxExpensiveConditionsConnectionAttempts()) {
        connection.setMaxExpensiveConditionsConnectionAttempts(static_cast<std::uint32_t>(*v));
        kCourierConnectLog.info("%{public}s: maxExpensiveConditionsConnectionAttempts = %lld", environment_.name(), static_cast<long long>(*v));
    }
    if (auto v = bag->expensiveConditionsBackOffInterval()) {
        connection.setExpensiveConditionsBackOffInterval(*v);
        kCourierConnectLog.info("%{public}s: expensiveConditionsBackOffInterval = %f", environment_.name(), *v);
    }
    const auto baseband = platform::device::Device::shared().property("HasBaseband");
    const bool cellularRidar = baseband && baseband->asBool().value_or(false);
    if (cellularRidar) {
        if (auto v = bag->wifiKeepAliveEarlyFireConstantInterval()) connection.setWifiKeepAliveEarlyFireConstantInterval(*v);
        if (auto v = bag->delayedReconnectInterval()) delayedReconnectInterval_ = *v;
    }
}

// Login.

void ZEPCourier::courierConnectionHasConnected(ZEPCourierConnection& connection, const common::Dictionary& context, bool packed,
                                               bool secure, std::int64_t i) {
    kCourierConnectLog.info("%{public}s: Connected to courier %{public}s (%{public}s) connection: %p usingPackedFormat %{public}s "
              "secureHandshakeEnabled %{public}s onInterface: %{public}s",
              environment_.name(), connection.serverHostnameForInterface(i).value_or("(null)"),
              connection.serverIPAddressForInterface(i).value_or("(null)"), static_cast<const void*>(&connection),
              packed ? "YES" : "NO", secure ? "YES" : "NO", name(i));
    presenceMessageState_[i] = 0;
    auto dns = context.find("dns");
    auto tls = context.find("tls");
    channelBookkeeping_.setDNSResolutionTimeMilliseconds(dns != context.end() ? dns->second.asDouble() : std::nullopt,
                                                         tls != context.end() ? tls->second.asDouble() : std::nullopt, i);
    secureHandshakeEnabled_[i] = secure;
    sendPresenceMessage(i, std::nullopt);
}

void ZEPCourier::sendPresenceMessage(std::int64_t i, std::optional<std::uint64_t> serverTime) {
    const bool deviceToken = presenceMessageState_[i] == 0;
    ConnectParameters p;
    p.token = deviceToken ? publicToken() : userPublicToken();
    p.interfaceCode = i;
    kCourierConnectLog.info("%{public}s Sending presence message for %{public}s with token %{public}s on interface: %{public}s",
                            environment_.name(), deviceToken ? "deviceToken" : "userToken", p.token ? "YES" : "NO", name(i));
    KeepAliveMetadata metadata = keepAliveMetadataOnInterface(i, 0);
    if (deviceToken) {
        p.dnsResolveTimeMilliseconds = channelBookkeeping_.dnsResolutionTimeMillisecondsOnInterface(i).value_or(-1);
        p.tlsHandshakeTimeMilliseconds = channelBookkeeping_.tlsHandshakeTimeMillisecondsOnInterface(i).value_or(-1);
        if (secureHandshakeEnabled_[i]) {
            refreshCertNonceAndSignatureWithServerTime(serverTime);
            p.certificate = certificate_;
            p.nonce = nonce_;
            p.signature = signature_;
        }
    }
    p.activeInterval = i == kZEPInterfaceNonCellular ? 5 : 0;
    p.metadata = &metadata;
    p.redirectCount = courierConnection_->redirectCount();
    if (const auto* reasons = channelBookkeeping_.consecutiveConnectionFailureReasonOnInterface(i))
        for (const auto& [reason, count] : *reasons) p.consecutiveConnectionFailureReasons.emplace_back(reason, count);
    courierConnection_->sendConnectMessage(p, i);
    channelBookkeeping_.clearConsecutiveConnectionFailureReasonOnInterface(i);
}

KeepAliveMetadata ZEPCourier::keepAliveMetadataOnInterface(std::int64_t i, std::int32_t delayedResponseInterval) const {
    const bool usingWWAN = i == kZEPInterfaceWWAN;
    std::optional<std::string> networkCode;
    if (usingWWAN && interfaceMonitors_[0]) networkCode = interfaceMonitors_[0]->networkCode();
    const auto minutes = static_cast<std::int32_t>(std::llround(courierConnection_->currentKeepAliveIntervalOnInterface(i) / 60.0));
    return KeepAliveMetadata::make(platform::device::Device::shared(), usingWWAN, networkCode, minutes, delayedResponseInterval);
}

void ZEPCourier::handleConnectedMessage(const common::Dictionary& r, std::int64_t i) {
    ZEPCourierConnection& cc = *courierConnection_;
    cc.clearConnectionEstablishTimerOnInterface(i);
    const bool defaultUser = presenceMessageState_[i] == 0;
    kCourierConnectLog.info("Received connect message [%{public}s]", environment_.name());
    const std::uint64_t status = uintOf(r, key::ZEPProtocolConnectedResponseKey).value_or(0);
    if (handleSlaveConnectedResponse(r, i, status)) return;
    if (status == 2) {
        ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(i), linkQualityOf(i), 6, 0, 0.0);
        if (auto t = uintOf(r, key::ZEPProtocolServerTimeForBadNonceKey)) sendPresenceMessage(i, *t);
        else processInvalidIdentity();
        processPendingProxyPresences();
        processIsPowerEfficientToSendChange();
        return;
    }
    if (status != 0) {
        kCourierConnectLog.info("%{public}s: Received unsucessful connected response: %i. Terminating connection.", environment_.name(),
                  static_cast<int>(status));
        ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(i), linkQualityOf(i), 7, 0, 0.0);
        handleConnectionFailureOnInterface(i, false);
        processPendingProxyPresences();
        processIsPowerEfficientToSendChange();
        return;
    }
    kCourierConnectLog.info("%{public}s: Connected response ok for default user? %{public}s on interface: %{public}s - connected on %lu interfaces",
              environment_.name(), defaultUser ? "YES" : "NO", name(i), static_cast<unsigned long>(cc.countConnectedInterfaces()));
    if (defaultUser) {
        const std::int64_t p = cc.preferredInterface();
        if (!networkMonitor_->shouldUseDualMode() && p != 3 && p != i) {
            kCourierConnectLog.info("%{public}s: Got connect message for new interface %{public}s, disconnecting from old interface %{public}s",
                      environment_.name(), name(i), name(p));
            disconnectStreamForInterface(p);
            cc.stopManagerOnInterface(p);
        }
        const bool dualChannel = r.find(key::ZEPProtocolDualChannelSupportKey) != r.end() &&
                                 r.find(key::ZEPProtocolDualChannelSupportKey)->second.asBool().value_or(false);
        kCourierConnectLog.info("%{public}s: Setting dualChannelSupport: %{public}s", environment_.name(), dualChannel ? "YES" : "NO");
        networkMonitor_->setServerSupportsDualMode(dualChannel);
        const auto rtt = r.find(key::ZEPProtocolReportLastReversePushRTTKey);
        const bool reportRTT = rtt != r.end() && rtt->second.asBool().value_or(false);
        kCourierConnectLog.info("%{public}s: Setting reportLastReversePushRTT: %{public}s on %{public}s", environment_.name(), reportRTT ? "YES" : "NO",
                  name(i));
        outgoingMessageQueue_.setShouldReportLastReversePushRTT(reportRTT, i);
        consecutiveConnectionFailureCount_ = 0;
        channelBookkeeping_.clearConsecutiveConnectionFailureReasonOnInterface(i);
        symptomReporter().reportConnectionSuccessOnInterface(i);
        ZEPPowerLog("Connected", {{"ConnectionType", common::Value(connectionTypeName(i))},
                                  {"ServerHostname", common::Value(cc.serverHostnameForInterface(i).value_or(""))},
                                  {"ServerIP", common::Value(cc.serverIPAddressForInterface(i).value_or(""))},
                                  {"LinkQuality", common::Value(linkQualityForInterface(i))}});
        const auto started = cc.objectForKey("startedOpeningStream", i);
        const double duration = started ? basic_system_time() - started->asDouble().value_or(0) : 0;
        ZEPTLMLogPushConnectionConnected(std::nullopt, duration, connectionTypeForInterface(i), linkQualityOf(i), dualChannelState(),
                                         channelBookkeeping_.dnsResolutionTimeMillisecondsOnInterface(i),
                                         channelBookkeeping_.tlsHandshakeTimeMillisecondsOnInterface(i));
        channelBookkeeping_.clearDNSResolutionAndTLSHandshakeOnInterface(i);
        cc.setObject(std::nullopt, "startedOpeningStream", i);
        cc.setObject(common::Value(basic_system_time()), "connectionEstablished", i);
    }
    // The next failure starts again from the direct method.
    connectionMethodPicker_.reset();
    if (auto it = r.find(key::ZEPProtocolTokenKey); it != r.end() && it->second.data()) {
        kCourierConnectLog.info("%{public}s: Received public token '%{private}@'", environment_.name(), it->second);
        if (presenceMessageState_[i] != 0) setUserPublicToken(*it->second.data(), true);
        else setPublicToken(*it->second.data(), true);
    }
    if (auto it = r.find(key::ZEPProtocolRedirectHostKey); it != r.end())
        kCourierConnectLog.info("%{public}s: Received metadata '%@'", environment_.name(), it->second);
    applyMessageSizes(r);
    if (ZEPMultiUserMode::sharedInstance().isMultiAndLoggedIn() && presenceMessageState_[i] == 0) {
        presenceMessageState_[i] = 1;
        sendPresenceMessage(i, std::nullopt);
    } else {
        didFinishAssertingAllPresences(i);
    }
    processPendingProxyPresences();
    processIsPowerEfficientToSendChange();
}

// Every presence of the interface is accepted: the channel is up.
void ZEPCourier::didFinishAssertingAllPresences(std::int64_t i) {
    ZEPCourierConnection& cc = *courierConnection_;
    if (lastIPCachingTTLSeconds_ > 0 && !cc.usingCachedIPAddressOnInterface(i))
        if (auto address = cc.serverIPAddressForInterface(i)) cacheIPAddress(*address, i);
    cc.setCachedIPAddress(std::nullopt, i);
    cc.setIsConnecting(false, i);
    cc.setIsConnected(true, i);
    if (cc.countConnectedInterfaces() > 1) networkMonitor_->openedSecondChannel();
    outgoingMessageQueue_.handleConnectionOpened();
    tokenRequestQueue_.handleConnectionOpened();
    sendFilterMessageOnInterface(i, topicManagers_[0].get(), false);
    if (ZEPMultiUserMode::sharedInstance().isMultiAndLoggedIn()) sendFilterMessageOnInterface(i, topicManagers_[1].get(), false);
    ZEPTLMLogPushFilterSent(std::nullopt, connectionTypeForInterface(i), linkQualityOf(i), 1);
    performKeepAliveOnInterface(i, false, 2);
    adjustIsConnectedToService();
    sendQueuedOutgoingMessages();
    const auto system = publicToken();
    const auto user = userPublicToken();
    kCourierConnectLog.info("Done asserting all presences. systemToken is: %{private}@, userToken is: %{private}@",
                            system ? common::Value(*system) : common::Value(), user ? common::Value(*user) : common::Value());
    processStoredIncomingMessages();
    processIsPowerEfficientToSendChange();
}

bool ZEPCourier::handleRedirectMessage(const common::Dictionary& r, std::int64_t i) {
    auto host = r.find(key::ZEPProtocolRedirectHostKey);
    const bool isRedirect = uintOf(r, key::ZEPProtocolCommandKey).value_or(0) == static_cast<std::uint64_t>(Command::Redirect);
    if (!isRedirect || host == r.end() || !host->second.string()) return false;
    auto reason = r.find(key::ZEPProtocolRedirectReasonKey);
    kCourierConnectLog.info("%{public}s: Received courier redirect host '%{public}s' with reason: '%{public}s'", environment_.name(),
              *host->second.string(), reason != r.end() && reason->second.string() ? *reason->second.string() : "(null)");
    ZEPCourierConnection& cc = *courierConnection_;
    // A server that keeps redirecting is a failing connection, not a route.
    if (cc.redirectCount() >= kZEPMaximumRedirects) {
        kCourierConnectLog.error("%{public}s: too many consecutive redirects (%u), treating it as a connection failure", environment_.name(),
                   static_cast<unsigned>(cc.redirectCount()));
        cc.setRedirectHost(std::nullopt);
        handleConnectionFailureOnInterface(i, false);
        return true;
    }
    cc.setCachedIPAddress(std::nullopt, i);
    cc.setRedirectHost(*host->second.string());
    disconnectStreamForInterface(i);
    cc.incrementRedirectCount();
    adjustConnection(i);
    cc.setRedirectHost(std::nullopt);
    return true;
}

// Identity and login material.

bool ZEPCourier::hasIdentity() { return getClientIdentity().has_value(); }

std::optional<ZEPIdentity> ZEPCourier::getClientIdentity() {
    if (clientIdentity_) {
        kCourierConnectLog.info("_getClientIdentity: already had identity: %{private}s", clientIdentity_->certificate.commonName());
        return clientIdentity_;
    }
    auto* keychain = ZEPTokenStore::shared().keychainForMode(kZEPProcessModeSystem);
    if (!keychain) return std::nullopt;
    if (auto own = ZEPCopyIdentity(*keychain, ZEPIdentityItem::Own)) {
        kCourierConnectLog.info("Found identity in keychain: %{private}s", own->certificate.commonName());
        clientIdentity_ = std::move(own);
        return clientIdentity_;
    }
    kCourierConnectLog.info("No identity found in keychain. Copying activation identity.");
    auto device = ZEPCopyIdentity(*keychain, ZEPIdentityItem::Device);
    if (!device) {
        kCourierConnectLog.error("Unable to copy activation identity");
        return std::nullopt;
    }
    kCourierConnectLog.info("Got identity from keychain: %{private}s", device->certificate.commonName());
    if (device->privateKey)
        if (auto added = ZEPAddIdentity(*keychain, ZEPIdentityItem::Own, device->certificate, *device->privateKey); !added)
            kCourierConnectLog.error("SecItemAdd() failed: %ld", static_cast<long>(added.error().code()));
    kCourierConnectLog.info("Positing client identity updated notification");
    (void)platform::notify::post(platform::push::kClientIdentityUpdatedNotification);
    clientIdentity_ = std::move(device);
    return clientIdentity_;
}

void ZEPCourier::refreshCertNonceAndSignatureWithServerTime(std::optional<std::uint64_t> serverTime) {
    const double now = basic_system_time();
    if (lastPresence_ && std::fabs(now - *lastPresence_) <= kLoginMaterialLifetime && !serverTime && certificate_) return;
    auto identity = getClientIdentity();
    if (!identity) {
        kCourierConnectLog.info("%{public}s could not copy device identity!", environment_.name());
        return;
    }
    certificate_ = identity->certificate.toDer();
    if (!identity->privateKey) kCourierConnectLog.info("%{public}s could not copy private key!", environment_.name());
    auto material = identity->privateKey ? ZEPGenerateNonceAndSignature(nullptr, &*identity->privateKey, serverTime) : std::nullopt;
    kCourierConnectLog.info("%{public}s generate nonce and sig success? %{public}s", environment_.name(), material ? "YES" : "NO");
    nonce_ = material ? std::optional<common::Bytes>(material->nonce) : std::nullopt;
    signature_ = material ? std::optional<common::Bytes>(material->signature) : std::nullopt;
    lastPresence_ = now;
}

void ZEPCourier::deleteClientIdentityRequestingReplacement() {
    kCourierConnectLog.info("%{public}s: deleting identity", environment_.name());
    kCourierConnectLog.info("%{public}s client identity may have changed, clear cached sig/nonce/cert", environment_.name());
    nonce_.reset();
    signature_.reset();
    certificate_.reset();
    lastPresence_.reset();
    if (auto* keychain = ZEPTokenStore::shared().keychainForMode(kZEPProcessModeSystem))
        if (auto deleted = ZEPDeleteIdentity(*keychain, ZEPIdentityItem::Own); !deleted)
            kCourierConnectLog.info("%{public}s SecItemDelete() failed: %ld", environment_.name(), static_cast<long>(deleted.error().code()));
    clientIdentity_.reset();
    (void)getClientIdentity();
}

void ZEPCourier::processInvalidIdentity() {
    kCourierConnectLog.error("%{public}s: Terminating connection, deleting identity and clearing public token.", environment_.name());
    setPublicToken(std::nullopt, true);
    if (ZEPMultiUserMode::sharedInstance().isMultiAndLoggedIn()) setUserPublicToken(std::nullopt, true);
    deleteClientIdentityRequestingReplacement();
    forceReconnections();
}

bool ZEPCourier::processPotentialIdentityChanged() {
    auto* keychain = ZEPTokenStore::shared().keychainForMode(kZEPProcessModeSystem);
    const bool deviceIdentity = keychain && ZEPCopyIdentity(*keychain, ZEPIdentityItem::Device).has_value();
    const bool ownIdentity = keychain && ZEPCopyIdentity(*keychain, ZEPIdentityItem::Own).has_value();
    bool handled = false;
    if (!deviceIdentity && (ownIdentity || clientIdentity_)) {
        kCourierConnectLog.error("%{public}s: the device lost its identity; dropping ours", environment_.name());
        processInvalidIdentity();
        handled = true;
    }
    adjustConnection();
    if (isProxyMasterActive()) {
        // The paired device presents this device with the new login material.
        kCourierConnectLog.info("%{public}s identity changed - toggling proxy master", environment_.name());
        proxyMaster_->setActive(false);
        proxyMaster_->setActive(true);
    }
    return handled;
}

void ZEPCourier::invalidateDeviceIdentity() {
    kCourierConnectLog.info("%{public}s invalidateDeviceIdentity", environment_.name());
    processInvalidIdentity();
}

}  // namespace zepd
