// The courier's connection to the push server: whether to connect and on which interface,
// opening and closing streams, failures with their paced reconnects, the events of the
// connection object, the login (presence, connected response, redirect) and the device identity.
#include <cmath>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPConfiguration.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/config/ZEPMultiUser.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/courier/ZEPTokenStore.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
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

const common::Log kLog{"com.tamsor.zepd", "courier"};
constexpr double kLoginMaterialLifetime = 240;
constexpr std::int64_t kReconnectAction = 5;
// Consecutive redirects followed before the next one counts as a failed connection.
constexpr std::uint8_t kZEPMaximumRedirects = 5;

std::string name(std::int64_t interface) { return ZEPInterfaceToNSString(interface); }
const char* connectionTypeName(std::int64_t interface) { return interface == 0 ? "wwan" : "wifi"; }

std::optional<std::uint64_t> uintOf(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? std::nullopt : it->second.asUInt64();
}

}  // namespace

// Run conditions.

bool ZEPCourier::shouldRun() const { return enabled_ && hasListeningTopics(); }

bool ZEPCourier::computeShouldUseInternet() const {
    // A proxy manager that can carry the traffic comes with the paired-phone proxy.
    return shouldRun();
}

void ZEPCourier::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    kLog.info("%{public}s setEnabled %{public}s   %{public}s", environment_.name(), enabled ? "YES" : "NO",
              topicManagers_[0]->logStringForCategory(kZEPTopicCategoryServer));
    processStoredIncomingMessages();
    sendQueuedOutgoingMessages();
    processShouldRunChangeIfNecessary();
}

void ZEPCourier::processShouldRunChangeIfNecessary() {
    const bool previous = shouldRun_;
    shouldRun_ = shouldRun();
    if (previous == shouldRun_) return;
    kLog.info("%{public}s shouldRun did change to %{public}s", environment_.name(), shouldRun_ ? "YES" : "NO");
    processShouldUseInternetChangeIfNecessary();
}

void ZEPCourier::processShouldUseInternetChangeIfNecessary() {
    const bool previous = shouldUseInternet_;
    shouldUseInternet_ = computeShouldUseInternet();
    adjustConnection();
    if (shouldUseInternet_ || !shouldRun_) kLog.info("%{public}s is no longer in proxy mode.", environment_.name());
    if (shouldUseInternet_ == previous) return;
    kLog.info("%{public}s shouldUseInternet did change to %{public}s", environment_.name(), shouldUseInternet_ ? "YES" : "NO");
    if (delegate_) delegate_->shouldUseInternetDidChange(*this);
}

void ZEPCourier::adjustIsConnectedToService() { setIsConnectedToService(courierConnection_->countConnectedInterfaces() > 0); }

void ZEPCourier::setIsConnectedToService(bool connected) {
    if (connected != isConnectedToService_) {
        kLog.info("%{public}s setting isConnectedToService %{public}s", environment_.name(), connected ? "YES" : "NO");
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
    kLog.info("%{public}s requestConnectionIfNeeded", environment_.name());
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
        kLog.info("%{public}s throttling call to _requestKeepAlive:%{public}s orConnection:%{public}s", environment_.name(),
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
        kLog.info("%{public}s ignoring request to keepAlive/reconnect conn: %p connectTimer: %{public}s keepAliveTimer: %{public}s",
                  environment_.name(), static_cast<const void*>(&cc),
                  cc.hasConnectionEstablishTimerOnInterface(target) ? "YES" : "NO", awaitingAnswer ? "YES" : "NO");
        return;
    }
    if (!connection) return;
    adjustConnection(interface);
    if (any ? cc.hasOpenConnection() : cc.hasStreamOnInterface(interface)) lastClientRequestedKeepaliveTime_ = now;
}

// Interfaces of the device's network.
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

// A channel whose interface went away has failed; a usable interface while nothing is open is a
// chance to connect.
void ZEPCourier::networkPathChanged(const platform::network::NetworkPath& path) {
    kLog.info("%{public}s network changed: %{public}s", environment_.name(), path.satisfied ? "reachable" : "unreachable");
    dumpLogsForInconsistencyIfNecessary();
    for (std::int64_t i : {kZEPInterfaceWWAN, kZEPInterfaceNonCellular})
        if (courierConnection_->hasStreamOnInterface(i) && !isInterfaceUsable(i)) {
            kLog.info("%{public}s: %{public}s is no longer usable", environment_.name(), name(i));
            handleConnectionFailureOnInterface(i, false);
        }
    if (shouldUseInternet_ && !courierConnection_->hasOpenConnection() && !delayedReconnectTimer_) adjustConnection();
}

bool ZEPCourier::adjustConnection(std::int64_t preference) {
    kLog.info("ZEPCourier %{public}s adjusting connection. Connected on %lu interfaces.", environment_.name(),
              static_cast<unsigned long>(courierConnection_->countConnectedInterfaces()));
    if (shouldUseInternet_) {
        kLog.info("%{public}s calling _connectStream with interface preference %{public}s", environment_.name(), name(preference));
        return connectStreamWithInterfacePreference(preference);
    }
    if (courierConnection_->hasOpenConnection())
        kLog.info("%{public}s: Disconnecting from courier as there are no more connections with enabled topics, we have been "
                  "disabled, or we are in push proxy mode.",
                  environment_.name());
    courierConnection_->stopManagerOnInterface(3);
    disconnectAllStreams();
    return false;
}

bool ZEPCourier::connectStreamWithInterfacePreference(std::int64_t p) {
    ZEPCourierConnection& cc = *courierConnection_;
    kLog.info("%{public}s attempting to _connectStream. currently onInterface %{public}s consecutiveFailures %lu preference "
              "%{public}s shouldUseDualChannel NO. Connected on %lu interfaces.",
              environment_.name(), name(cc.preferredInterface()), static_cast<unsigned long>(consecutiveConnectionFailureCount_),
              name(p), static_cast<unsigned long>(cc.countConnectedInterfaces()));
    if (delayedReconnectTimer_) {
        kLog.info("%{public}s: Not connecting. {delayedReconnectTimer:%{public}s}", environment_.name(), "pending");
        return false;
    }
    lastConnectionAttempt_ = basic_system_time();
    if (!getClientIdentity()) {
        kLog.error("No identity, can't connect");
        handleConnectionFailureOnInterface(3, true);
        return false;
    }
    if (p == 3 && cc.hasOpenConnection()) {
        kLog.info("%{public}s _connectStream - caller is ensuring that we are connected. We are so there's nothing to do here. "
                  "- Connected on %lu interfaces.",
                  environment_.name(), static_cast<unsigned long>(cc.countConnectedInterfaces()));
        return false;
    }
    if (cc.hasStreamOnInterface(p)) {
        kLog.info("%{public}s _connectStream - called with a preference %{public}s that matches our current connection "
                  "%{public}s, nothing to do",
                  environment_.name(), name(p), name(cc.preferredInterface()));
        return false;
    }
    const bool wwanUsable = isInterfaceUsable(0), wifiUsable = isInterfaceUsable(1);
    if (cc.hasOpenConnection()) {
        if (p == 0 && !wwanUsable) {
            kLog.info("%{public}s _connectStream - want wwan but it is not historically usable, nothing to do", environment_.name());
            return false;
        }
        if (p == 1 && !wifiUsable) {
            kLog.info("%{public}s _connectStream - want wifi but it is not currently usable, nothing to do", environment_.name());
            return false;
        }
    }
    const int closedUsable = (wwanUsable && !cc.hasStreamOnInterface(0) ? 1 : 0) + (wifiUsable && !cc.hasStreamOnInterface(1) ? 1 : 0);
    if (closedUsable == 0) {
        kLog.info("%{public}s _connectStream - we want to connect but no closed interfaces are usable, scheduling a reconnect.",
                  environment_.name());
        for (std::int64_t i : p == 3 ? std::vector<std::int64_t>{1, 0} : std::vector<std::int64_t>{p})
            if (!cc.hasStreamOnInterface(i)) {
                kLog.info("%{public}s scheduled on %{public}s", environment_.name(), name(i));
                cc.resumeManagerWithAction(kReconnectAction, i);
            }
        return false;
    }
    if (p != 3) disconnectStreamForInterface(p);
    if (const std::int64_t c = cc.connectingInterface(); c != 3) {
        kLog.info("%{public}s: _connectStream - Disconnecting pending connection on %{public}s before opening a new one.",
                  environment_.name(), name(c));
        disconnectStreamForInterface(c);
    }
    std::int64_t a;
    if (wwanUsable && !wifiUsable) a = 0;
    else if (wifiUsable && !wwanUsable) a = 1;
    else if (p != 3) a = p;
    else {
        const std::int64_t n = cc.nextConnectionAttemptInterface();
        // Without a failure the non-cellular link is taken: its link is the better one here.
        a = n != 3 && consecutiveConnectionFailureCount_ != 0 ? n : 1;
        kLog.info("%{public}s: No interface preference specified. Is WiFi lq better? %{public}s", environment_.name(), "YES");
    }
    if (cc.countConnectedInterfaces() == 0) {
        kLog.info("%{public}s: _connectStream - We have no connections, stopping the connectionManager on all interfaces",
                  environment_.name());
        cc.stopManagerOnInterface(3);
    }
    kLog.info("%{public}s _connectStream - Stopping the connectionManager on our attemptInterface %{public}s", environment_.name(),
              name(a));
    cc.stopManagerOnInterface(a);
    if (!cc.shouldConnectOnInterface(a)) {
        kLog.info("%{public}s device should not connect on interface %{public}s", environment_.name(), name(a));
        cc.resumeManagerWithAction(kReconnectAction, a);
        return false;
    }
    cc.connectOnInterface(a, false);
    kLog.info("Opening stream onInterface: %{public}s, %{public}s", name(a), environment_.name());
    kLog.info("%{public}s: Connecting courier stream using configuration bag at %{public}s and port TCP %lu", environment_.name(),
              environment_.configurationURL().value_or("(null)"), static_cast<unsigned long>(environment_.port()));
    cc.setObject(common::Value(basic_system_time()), "startedOpeningStream", a);
    cc.startConnectionEstablishTimerOnInterface(a);
    ZEPPowerLog("Opened Connection Stream", {{"Interface", common::Value(connectionTypeName(a))}});
    return true;
}

void ZEPCourier::disconnectAllStreams() {
    disconnectStreamForInterface(1);
    disconnectStreamForInterface(0);
}

void ZEPCourier::disconnectStreamForInterface(std::int64_t i) {
    ZEPCourierConnection& cc = *courierConnection_;
    kLog.info("%{public}s _disconnectStream for interface: %{public}s", environment_.name(), name(i));
    if (!cc.redirectHost()) cc.clearRedirectCount();
    const bool wasConnected = cc.isConnectedOnInterface(i);
    const bool hadStream = cc.hasStreamOnInterface(i);
    cc.closeStreamForInterface(i);
    cc.setIsConnected(false, i);
    if (wasConnected) {
        outgoingMessageQueue_.handleConnectionClosedOnInterface(i);
        for (auto& r : tokenRequests_)
            if (r.sentInterface == i) r.sentInterface = 3;
        if (cc.countConnectedInterfaces() > 0) {
            kLog.info("%{public}s Resending any pending messages that had been sent over our now dead interface %{public}s",
                      environment_.name(), name(i));
            sendQueuedOutgoingMessages();
            sendTokenRequests();
        }
        cc.clearKeepAliveResponseTimerOnInterface(i);
    } else if (hadStream) {
        cc.clearConnectionEstablishTimerOnInterface(i);
    }
    if (enabled_ && hadStream) kLog.info("Connection closed %{public}s %{public}s", environment_.name(), name(i));
    adjustIsConnectedToService();
}

void ZEPCourier::forceReconnections() {
    kLog.info("%{public}s Forcing reconnections on all interfaces", environment_.name());
    disconnectAllStreams();
    adjustConnection();
}

void ZEPCourier::clearReconnectTimers() {
    if (delayedReconnectTimer_) delayedReconnectTimer_->invalidate();
    delayedReconnectTimer_.reset();
}

// Failures and paced reconnects: the first failure reconnects at once; later ones leave the
// next attempt to the channel's connection manager, whose back-off grows with each.
void ZEPCourier::handleConnectionFailureOnInterface(std::int64_t i, bool forceDelayedReconnect) {
    ZEPCourierConnection& cc = *courierConnection_;
    if (i == 0 || i == 1) disconnectStreamForInterface(i);
    ++consecutiveConnectionFailureCount_;
    cc.setObject(std::nullopt, "connectionEstablished", i);
    kLog.info("%{public}s: Disconnected in response to connection failure on interface %{public}s. (Consecutive failures: "
              "%lu) isConnected %{public}s onInterface %{public}s  shouldUseDualChannel NO. Connected on %lu interfaces.",
              environment_.name(), name(i), static_cast<unsigned long>(consecutiveConnectionFailureCount_),
              cc.isConnectedOnInterface(i) ? "YES" : "NO", name(i), static_cast<unsigned long>(cc.countConnectedInterfaces()));
    if (cc.countConnectedInterfaces() > 0) {
        kLog.info("%{public}s: We are still connected on another interface. No need to retry/schedule a retry.", environment_.name());
        cc.stopManagerOnInterface(i);
        return;
    }
    if (cc.connectingInterface() != 3) {
        kLog.info("%{public}s: We have an open connection attempt on another interface. No need to retry/schedule a retry.",
                  environment_.name());
        cc.stopManagerOnInterface(i);
        return;
    }
    std::int64_t n = cc.nextConnectionAttemptInterface();
    if (n == 3) n = i == 3 ? 1 : i;
    bool now = enableCriticalReliability_ ? consecutiveConnectionFailureCount_ < 3 : consecutiveConnectionFailureCount_ == 1;
    if (forceDelayedReconnect) {
        kLog.info("%{public}s: forceDelayedReconnect.", environment_.name());
        now = false;
    }
    if (now) {
        cc.stopManagerOnInterface(n);
        if (adjustConnection(n)) return;
    }
    if (shouldUseInternet_) cc.resumeManagerWithAction(kReconnectAction, n);
}

// Events of the connection object.

void ZEPCourier::courierConnectionManagerHandleEvent(ZEPCourierConnection&, int event, std::int64_t interface) {
    if (event == platform::connectiontimers::kReconnectDueEvent) {
        kLog.info("%{public}s: connection manager asks to reconnect on %{public}s", environment_.name(), name(interface));
        adjustConnection(interface);
        return;
    }
    if (courierConnection_->isConnectedOnInterface(interface)) performKeepAliveOnInterface(interface, false, 2);
}

void ZEPCourier::courierConnectionDisconnectStreamOnInterface(ZEPCourierConnection& connection, std::int64_t interface) {
    kLog.info("%{public}s courierConnection %p asked us to disconnect stream on interface %{public}s. Connected on %lu interfaces.",
              environment_.name(), static_cast<const void*>(&connection), name(interface),
              static_cast<unsigned long>(connection.countConnectedInterfaces()));
    ZEPTLMLogPushConnectionDisconnected(std::nullopt, static_cast<std::uint32_t>(interface), 0.0, 2, 0, 0.0);
    disconnectStreamForInterface(interface);
}

void ZEPCourier::courierConnectionHasDeterminedServerHostname(ZEPCourierConnection& connection, const std::string& host,
                                                              std::int64_t interface) {
    kLog.info("%{public}s: Connecting to courier %{public}s with connection: %p onInterface: %{public}s", environment_.name(), host,
              static_cast<const void*>(&connection), name(interface));
    connection.startConnectionEstablishTimerOnInterface(interface);
}

void ZEPCourier::courierConnectionConnectionEstablishTimerFired(ZEPCourierConnection& connection, std::int64_t interface) {
    kLog.info("%{public}s: Connection establish timer fired. Connection failed onInterface %{public}s. Connected on %lu interfaces.",
              environment_.name(), name(interface), static_cast<unsigned long>(connection.countConnectedInterfaces()));
    ZEPTLMLogPushConnectionDisconnected(std::nullopt, static_cast<std::uint32_t>(interface), 0.0, 4, 0, 0.0);
    handleConnectionFailureOnInterface(interface, false);
}

void ZEPCourier::courierConnectionStreamEndedOnInterface(ZEPCourierConnection&, std::int64_t interface) {
    kLog.info("%{public}s: Stream end encountered for %{public}s onInterface %{public}s", environment_.name(),
              environment_.name(), name(interface));
    ZEPTLMLogPushConnectionDisconnected(std::nullopt, static_cast<std::uint32_t>(interface), 0.0, 1, 0, 0.0);
    handleConnectionFailureOnInterface(interface, false);
    ZEPPowerLog("Connection Stream Ended", {{"Interface", common::Value(connectionTypeName(interface))}});
}

void ZEPCourier::courierConnectionErrorOccured(ZEPCourierConnection&, const common::Error& error, std::int64_t interface) {
    kLog.info("%{public}s: Error on interface %{public}s: %@", environment_.name(), name(interface), error);
    if (interface == 0 || interface == 1) consecutiveConnectionFailureReasons_[interface][error.code()]++;
    ZEPTLMLogPushConnectionDisconnected(std::nullopt, static_cast<std::uint32_t>(interface), 0.0, 0, 0,
                                        static_cast<double>(error.code()));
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
        kLog.info("%{public}s: slowReceiveThresholdNum = %f", environment_.name(), *v);
    }
    if (auto v = bag->keepAliveV2TimeDriftMaximum()) {
        keepAliveV2TimeDriftMaximum_ = *v;
        kLog.info("%{public}s: keepAliveV2TimeDriftMaximum = %f", environment_.name(), *v);
    }
    if (auto v = bag->firstUnlockDeliveryStatusPercentage()) {
        firstUnlockDeliveryStatusPercentage_ = static_cast<std::uint32_t>(*v);
        kLog.info("%{public}s: firstUnlockDeliveryStatusPercentage = %lld", environment_.name(), static_cast<long long>(*v));
    }
    if (auto v = bag->powerOptimizationsForExpensiveNetworkingDisabled()) {
        connection.setPowerOptimizationsForExpensiveNetworkingDisabled(*v);
        kLog.info("%{public}s: powerOptimizationsForExpensiveNetworkingDisabled = %{public}s", environment_.name(), *v ? "YES" : "NO");
    }
    if (auto v = bag->maxExpensiveConditionsConnectionAttempts()) {
        connection.setMaxExpensiveConditionsConnectionAttempts(static_cast<std::uint32_t>(*v));
        kLog.info("%{public}s: maxExpensiveConditionsConnectionAttempts = %lld", environment_.name(), static_cast<long long>(*v));
    }
    if (auto v = bag->expensiveConditionsBackOffInterval()) {
        connection.setExpensiveConditionsBackOffInterval(*v);
        kLog.info("%{public}s: expensiveConditionsBackOffInterval = %f", environment_.name(), *v);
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
    kLog.info("%{public}s: Connected to courier %{public}s (%{public}s) connection: %p usingPackedFormat %{public}s "
              "secureHandshakeEnabled %{public}s onInterface: %{public}s",
              environment_.name(), connection.serverHostnameForInterface(i).value_or("(null)"),
              connection.serverIPAddressForInterface(i).value_or("(null)"), static_cast<const void*>(&connection),
              packed ? "YES" : "NO", secure ? "YES" : "NO", name(i));
    presenceMessageState_[i] = 0;
    auto dns = context.find("dns");
    auto tls = context.find("tls");
    dnsResolutionTimeMilliseconds_[i] = dns != context.end() ? dns->second.asDouble() : std::nullopt;
    tlsHandshakeTimeMilliseconds_[i] = tls != context.end() ? tls->second.asDouble() : std::nullopt;
    secureHandshakeEnabled_[i] = secure;
    sendPresenceMessage(i, std::nullopt);
}

void ZEPCourier::sendPresenceMessage(std::int64_t i, std::optional<std::uint64_t> serverTime) {
    ConnectParameters p;
    p.token = presenceMessageState_[i] == 0 ? publicToken() : userPublicToken();
    p.interfaceCode = i;
    p.redirectCount = courierConnection_->redirectCount();
    if (secureHandshakeEnabled_[i]) {
        refreshCertNonceAndSignatureWithServerTime(serverTime);
        p.certificate = certificate_;
        p.nonce = nonce_;
        p.signature = signature_;
    }
    p.dnsResolveTimeMilliseconds = dnsResolutionTimeMilliseconds_[i].value_or(-1);
    p.tlsHandshakeTimeMilliseconds = tlsHandshakeTimeMilliseconds_[i].value_or(-1);
    for (const auto& [reason, count] : consecutiveConnectionFailureReasons_[i]) p.consecutiveConnectionFailureReasons.emplace_back(reason, count);
    KeepAliveMetadata metadata;
    p.metadata = &metadata;
    kLog.info("%{public}s: Sending presence for %{public}s token on %{public}s", environment_.name(),
              presenceMessageState_[i] == 0 ? "device" : "user", name(i));
    courierConnection_->sendConnectMessage(p, i);
}

void ZEPCourier::handleConnectedMessage(const common::Dictionary& r, std::int64_t i) {
    ZEPCourierConnection& cc = *courierConnection_;
    cc.clearConnectionEstablishTimerOnInterface(i);
    const bool defaultUser = presenceMessageState_[i] == 0;
    kLog.info("Received connect message [%{public}s]", environment_.name());
    const std::uint64_t status = uintOf(r, key::ZEPProtocolConnectedResponseKey).value_or(0);
    if (status == 2) {
        ZEPTLMLogPushConnectionDisconnected(std::nullopt, static_cast<std::uint32_t>(i), 0.0, 6, 0, 0.0);
        if (auto t = uintOf(r, key::ZEPProtocolServerTimeForBadNonceKey)) sendPresenceMessage(i, *t);
        else processInvalidIdentity();
        return;
    }
    if (status != 0) {
        kLog.info("%{public}s: Received unsucessful connected response: %i. Terminating connection.", environment_.name(),
                  static_cast<int>(status));
        ZEPTLMLogPushConnectionDisconnected(std::nullopt, static_cast<std::uint32_t>(i), 0.0, 7, 0, 0.0);
        handleConnectionFailureOnInterface(i, false);
        return;
    }
    kLog.info("%{public}s: Connected response ok for default user? %{public}s on interface: %{public}s - connected on %lu interfaces",
              environment_.name(), defaultUser ? "YES" : "NO", name(i), static_cast<unsigned long>(cc.countConnectedInterfaces()));
    if (defaultUser) {
        const std::int64_t p = cc.preferredInterface();
        if (!networkMonitor_->shouldUseDualMode() && p != 3 && p != i) {
            kLog.info("%{public}s: Got connect message for new interface %{public}s, disconnecting from old interface %{public}s",
                      environment_.name(), name(i), name(p));
            disconnectStreamForInterface(p);
            cc.stopManagerOnInterface(p);
        }
        const bool dualChannel = r.find(key::ZEPProtocolDualChannelSupportKey) != r.end() &&
                                 r.find(key::ZEPProtocolDualChannelSupportKey)->second.asBool().value_or(false);
        kLog.info("%{public}s: Setting dualChannelSupport: %{public}s", environment_.name(), dualChannel ? "YES" : "NO");
        networkMonitor_->setServerSupportsDualMode(dualChannel);
        consecutiveConnectionFailureCount_ = 0;
        consecutiveConnectionFailureReasons_[i].clear();
        ZEPPowerLog("Connected", {{"ConnectionType", common::Value(connectionTypeName(i))},
                                  {"ServerHostname", common::Value(cc.serverHostnameForInterface(i).value_or(""))},
                                  {"ServerIP", common::Value(cc.serverIPAddressForInterface(i).value_or(""))}});
        const auto started = cc.objectForKey("startedOpeningStream", i);
        const double duration = started ? basic_system_time() - started->asDouble().value_or(0) : 0;
        ZEPTLMLogPushConnectionConnected(std::nullopt, duration, static_cast<std::uint32_t>(i), 0.0, 1,
                                         dnsResolutionTimeMilliseconds_[i], tlsHandshakeTimeMilliseconds_[i]);
        dnsResolutionTimeMilliseconds_[i].reset();
        tlsHandshakeTimeMilliseconds_[i].reset();
        cc.setObject(std::nullopt, "startedOpeningStream", i);
        cc.setObject(common::Value(basic_system_time()), "connectionEstablished", i);
    }
    if (auto it = r.find(key::ZEPProtocolTokenKey); it != r.end() && it->second.data()) {
        kLog.info("%{public}s: Received public token '%{private}@'", environment_.name(), it->second);
        if (presenceMessageState_[i] != 0) setUserPublicToken(*it->second.data(), true);
        else setPublicToken(*it->second.data(), true);
    }
    if (auto it = r.find(key::ZEPProtocolRedirectHostKey); it != r.end())
        kLog.info("%{public}s: Received metadata '%@'", environment_.name(), it->second);
    if (auto size = uintOf(r, key::ZEPProtocolMessageSizeKey)) {
        kLog.info("%{public}s: Received message size %llu", environment_.name(), static_cast<unsigned long long>(*size));
        environment_.setMessageSize(static_cast<std::uint32_t>(*size));
        for (const auto& c : connections_) c->setMessageSize(*size);
    }
    if (auto size = uintOf(r, key::ZEPProtocolLargeMessageSizeKey)) {
        kLog.info("%{public}s: Received large message size %llu", environment_.name(), static_cast<unsigned long long>(*size));
        environment_.setLargeMessageSize(static_cast<std::uint32_t>(*size));
    }
    if (ZEPMultiUserMode::sharedInstance().isMultiAndLoggedIn() && presenceMessageState_[i] == 0) {
        presenceMessageState_[i] = 1;
        sendPresenceMessage(i, std::nullopt);
    } else {
        didFinishAssertingAllPresences(i);
    }
}

// Every presence of the interface is accepted: the channel is up.
void ZEPCourier::didFinishAssertingAllPresences(std::int64_t i) {
    ZEPCourierConnection& cc = *courierConnection_;
    cc.setIsConnected(true, i);
    adjustIsConnectedToService();
    cc.resumeManagerWithAction(2, i);
    for (unsigned mode : {0u, 1u})
        if (topicManagers_[mode]) sendFilterMessageOnInterface(i, topicManagers_[mode].get(), true);
    sendQueuedOutgoingMessages();
    sendTokenRequests();
    processStoredIncomingMessages();
}

bool ZEPCourier::handleRedirectMessage(const common::Dictionary& r, std::int64_t i) {
    auto host = r.find(key::ZEPProtocolRedirectHostKey);
    const bool isRedirect = uintOf(r, key::ZEPProtocolCommandKey).value_or(0) == static_cast<std::uint64_t>(Command::Redirect);
    if (!isRedirect || host == r.end() || !host->second.string()) return false;
    auto reason = r.find(key::ZEPProtocolRedirectReasonKey);
    kLog.info("%{public}s: Received courier redirect host '%{public}s' with reason: '%{public}s'", environment_.name(),
              *host->second.string(), reason != r.end() && reason->second.string() ? *reason->second.string() : "(null)");
    ZEPCourierConnection& cc = *courierConnection_;
    // A server that keeps redirecting is a failing connection, not a route.
    if (cc.redirectCount() >= kZEPMaximumRedirects) {
        kLog.error("%{public}s: too many consecutive redirects (%u), treating it as a connection failure", environment_.name(),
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
    if (clientIdentity_) return clientIdentity_;
    auto* keychain = ZEPTokenStore::shared().keychain();
    if (!keychain) return std::nullopt;
    if (auto own = ZEPCopyIdentity(*keychain, ZEPIdentityItem::Own)) {
        kLog.info("Found identity in keychain: %{public}s", own->certificate.commonName());
        clientIdentity_ = std::move(own);
        return clientIdentity_;
    }
    kLog.info("No identity found in keychain. Copying activation identity.");
    auto device = ZEPCopyIdentity(*keychain, ZEPIdentityItem::Device);
    if (!device) {
        kLog.error("Unable to copy activation identity");
        return std::nullopt;
    }
    kLog.info("Got identity from keychain: %{public}s", device->certificate.commonName());
    if (device->privateKey)
        if (auto added = ZEPAddIdentity(*keychain, ZEPIdentityItem::Own, device->certificate, *device->privateKey); !added)
            kLog.error("SecItemAdd() failed: %ld", static_cast<long>(added.error().code()));
    kLog.info("Positing client identity updated notification");
    (void)platform::notify::post(platform::push::kClientIdentityUpdatedNotification);
    clientIdentity_ = std::move(device);
    return clientIdentity_;
}

void ZEPCourier::refreshCertNonceAndSignatureWithServerTime(std::optional<std::uint64_t> serverTime) {
    const double now = basic_system_time();
    if (lastPresence_ && std::fabs(now - *lastPresence_) <= kLoginMaterialLifetime && !serverTime && certificate_) return;
    auto identity = getClientIdentity();
    if (!identity) {
        kLog.info("%{public}s could not copy device identity!", environment_.name());
        return;
    }
    certificate_ = identity->certificate.toDer();
    if (!identity->privateKey) kLog.info("%{public}s could not copy private key!", environment_.name());
    auto material = identity->privateKey ? ZEPGenerateNonceAndSignature(nullptr, &*identity->privateKey, serverTime) : std::nullopt;
    kLog.info("%{public}s generate nonce and sig success? %{public}s", environment_.name(), material ? "YES" : "NO");
    nonce_ = material ? std::optional<common::Bytes>(material->nonce) : std::nullopt;
    signature_ = material ? std::optional<common::Bytes>(material->signature) : std::nullopt;
    lastPresence_ = now;
}

void ZEPCourier::deleteClientIdentityRequestingReplacement() {
    kLog.info("%{public}s: deleting identity", environment_.name());
    kLog.info("%{public}s client identity may have changed, clear cached sig/nonce/cert", environment_.name());
    nonce_.reset();
    signature_.reset();
    certificate_.reset();
    lastPresence_.reset();
    if (auto* keychain = ZEPTokenStore::shared().keychain())
        if (auto deleted = ZEPDeleteIdentity(*keychain, ZEPIdentityItem::Own); !deleted)
            kLog.info("%{public}s SecItemDelete() failed: %ld", environment_.name(), static_cast<long>(deleted.error().code()));
    clientIdentity_.reset();
    (void)getClientIdentity();
}

void ZEPCourier::processInvalidIdentity() {
    kLog.error("%{public}s: Terminating connection, deleting identity and clearing public token.", environment_.name());
    setPublicToken(std::nullopt, true);
    if (ZEPMultiUserMode::sharedInstance().isMultiAndLoggedIn()) setUserPublicToken(std::nullopt, true);
    deleteClientIdentityRequestingReplacement();
    forceReconnections();
}

bool ZEPCourier::processPotentialIdentityChanged() {
    auto* keychain = ZEPTokenStore::shared().keychain();
    const bool deviceIdentity = keychain && ZEPCopyIdentity(*keychain, ZEPIdentityItem::Device).has_value();
    const bool ownIdentity = keychain && ZEPCopyIdentity(*keychain, ZEPIdentityItem::Own).has_value();
    bool handled = false;
    if (!deviceIdentity && (ownIdentity || clientIdentity_)) {
        kLog.error("%{public}s: the device lost its identity; dropping ours", environment_.name());
        processInvalidIdentity();
        handled = true;
    }
    adjustConnection();
    return handled;
}

void ZEPCourier::invalidateDeviceIdentity() {
    kLog.info("%{public}s invalidateDeviceIdentity", environment_.name());
    processInvalidIdentity();
}

}  // namespace zepd
