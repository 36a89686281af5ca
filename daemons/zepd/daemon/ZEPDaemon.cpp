#include "daemons/zepd/daemon/ZEPDaemon.h"

#include <csignal>
#include <cstdlib>
#include <limits>

#include "common/log/Log.h"
#include "daemons/zepd/config/DomainPreferences.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/config/ZEPMultiUser.h"
#include "daemons/zepd/daemon/ClientRequests.h"
#include "daemons/zepd/daemon/PeerContext.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPPowerLog.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/launch/Launch.h"
#include "platform/network/PersistentInterface.h"
#include "platform/push/PushProtocol.h"

namespace zepd {

namespace {

const common::Log kZEPDaemonLog{"com.tamsor.zepd", "daemon"};

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr std::string_view kAssertionType = "PreventUserIdleSystemSleep";

class NoPreferences final : public PreferenceSource {
public:
    std::optional<common::Value> value(std::string_view) const override { return std::nullopt; }
    void setValue(std::string_view, std::optional<common::Value>) override {}
    void synchronize() override {}
};

std::unique_ptr<PreferenceSource> openSystemPreferences() {
    auto prefs = DomainPreferences::forDomain(kZEPPreferencesDomain, common::prefs::User::Root);
    if (prefs) return std::make_unique<DomainPreferences>(std::move(*prefs));
    return std::make_unique<NoPreferences>();
}

}  // namespace

ZEPDaemon::ZEPDaemon(ZEPDaemonOptions options) : options_(std::move(options)) {
    if (!options_.exitProcess) options_.exitProcess = [](int status) { std::exit(status); };
    systemPreferences_ = openSystemPreferences();
    environments_ = std::make_unique<ZEPEnvironmentTable>(ZEPDaemonPreferences(), *systemPreferences_,
                                                          ZEPDeviceIsInternalBuild, ZEPDeploymentEndpoints());
}

ZEPDaemon::~ZEPDaemon() {
    *alive_ = false;
    clearCourierConnectTimerAndPowerAssertion();
    systemReadyToken_.cancel();
    shutdownToken_.cancel();
    if (sigTermSource_) sigTermSource_.cancel();
    if (sigUsr1Source_) sigUsr1Source_.cancel();
    couriers_.clear();
    if (proxyManager_) proxyManager_->setDelegate(nullptr);
    proxyManager_.reset();
    if (inactivityTimer_) inactivityTimer_.cancel();
    if (listener_) listener_.cancel();
}

bool ZEPDaemon::isInternalBuild() const { return ZEPIsInternalInstall(ZEPDeviceIsInternalBuild, ZEPDaemonPreferences()); }
bool ZEPDaemon::allowsInternalSecurityPolicies(std::string_view) const { return ZEPDeviceIsInternalBuild(); }

void ZEPDaemon::start() {
    kZEPDaemonLog.info("zepd launched");
    sigTermSource_ = platform::Source::signal(SIGTERM, platform::Queue::main());
    sigTermSource_.setEventHandler([this] { options_.exitProcess(0); });
    sigTermSource_.activate();
    std::weak_ptr<bool> alive = alive_;
    sigUsr1Source_ = platform::Source::signal(SIGUSR1, platform::Queue::main());
    sigUsr1Source_.setEventHandler([this, alive] {
        if (alive.expired()) return;
        kZEPDaemonLog.info("Printing all couriers and connection servers in response to USR1 signal: %{public}s",
                  connectionsDebuggingState());
    });
    sigUsr1Source_.activate();
    schedulePeriodicSignal(kZEPPeriodicSignalInterval);
    auto shutdown = platform::notify::registerHandler(kZEPShutdownNotification, platform::Queue::main(), [this, alive] {
        if (!alive.expired()) receivedShutdownNotification();
    });
    if (shutdown) shutdownToken_ = std::move(*shutdown);
    setupNotifyToken();
    (void)platform::notify::setState(kZEPIsConnectedNotification, 0);
    if (options_.listen) startListening();
    loadConnections();
    if (options_.listen) {
        auto stream = platform::events::setEventStreamHandler(kZEPLaunchEventStream, platform::Queue::main(),
                                                              [](const platform::events::LaunchEvent&) {
                                                                  kZEPDaemonLog.info("Received a waking signal");
                                                              });
        if (!stream) kZEPDaemonLog.error("Cannot handle the launch-event stream: %@", stream.error());
    }
    createProxyManagerUnlessDisabled();
}

// The setting stands for the device property that suppresses the proxy manager: true means none.
void ZEPDaemon::createProxyManagerUnlessDisabled() {
    auto disabled = ZEPCopyValueForKey(kZEPDisableProxyManagerKey, 0);
    if (disabled && disabled->asBool().value_or(false)) return;
    if (!options_.makeProxyManager) return;
    proxyManager_ = options_.makeProxyManager();
    if (proxyManager_) proxyManager_->setDelegate(this);
}

void ZEPDaemon::startListening() {
    auto listener = platform::launch::takeListener(platform::push::kServiceName);
    if (!listener) {
        kZEPDaemonLog.fault("Cannot serve %{public}s: %@", platform::push::kServiceName, listener.error());
        return;
    }
    listener_ = *listener;
    listener_.setConnectionHandler(platform::Queue::main(), [this](platform::ipc::Connection peer) {
        peer.setTargetQueue(platform::Queue::main());
        std::weak_ptr<bool> alive = alive_;
        peer.setEventHandler([this, alive, peer](common::Result<platform::ipc::Message> event) {
            if (!alive.expired()) zep_peer_event_handler(peer, std::move(event), *this);
        });
        peer.activate();
    });
    listener_.activate();
}

// Safe-to-send rule.

double ZEPDaemon::secondsSinceLastClientConnection() const { return basic_system_time() - lastClientConnection_; }

void ZEPDaemon::setupNotifyToken() {
    if (systemReady_) return;
    std::weak_ptr<bool> alive = alive_;
    auto registered = platform::notify::registerHandler(kZEPSafeToSendNotification, platform::Queue::main(), [this, alive] {
        if (!alive.expired()) updateSafeToSendFilterForce(false);
    });
    if (registered) systemReadyToken_ = std::move(*registered);
    else kZEPDaemonLog.fault("Failed to register notify token with status %d", static_cast<int>(registered.error().code()));
    // The forced readiness holds the daemon strongly: it lives until the process ends.
    platform::Queue::main().after(std::chrono::seconds(static_cast<int>(kZEPForcedReadinessDelay)), [this, alive] {
        if (!alive.expired()) updateSafeToSendFilterForce(true);
    });
    lastClientConnection_ = basic_system_time();
    updateSafeToSendFilterForce(false);
}

bool ZEPDaemon::systemIsReady() {
    if (systemReady_) return true;
    auto state = platform::notify::state(kZEPSafeToSendNotification);
    if (state && *state != 0) systemReady_ = true;
    if (isAudioAccessory()) systemReady_ = true;
    return systemReady_;
}

void ZEPDaemon::receivedClientConnection() {
    lastClientConnection_ = basic_system_time();
    if (!hasEnabledCouriers_) updateSafeToSendFilterForce(false);
}

void ZEPDaemon::updateSafeToSendFilterForce(bool force) {
    if (hasEnabledCouriers_) return;
    const double elapsed = secondsSinceLastClientConnection();
    if (force || (elapsed >= kZEPClientQuietPeriod && systemIsReady())) enableAllCouriers();
    updateCourierConnectTimerAndPowerAssertion();
}

void ZEPDaemon::updateCourierConnectTimerAndPowerAssertion() {
    double delay = kZEPClientQuietPeriod - secondsSinceLastClientConnection();
    if (!systemIsReady()) {
        clearCourierConnectTimerAndPowerAssertion();
        return;
    }
    const bool alreadyEnabled = hasEnabledCouriers_;
    clearCourierConnectTimerAndPowerAssertion();
    if (delay <= kEpsilon || alreadyEnabled) return;
    delay += 1;
    const std::string name = std::string(platform::push::kBundleIdentifier) + "-connectcouriers";
    auto assertion = platform::device::Device::shared().createAssertion(std::string(kAssertionType), name,
                                                                          kZEPConnectAssertionTimeout);
    if (assertion) connectAssertion_ = *assertion;
    else kZEPDaemonLog.error("Cannot take the power assertion %{public}s: %@", name, assertion.error());
    courierConnectTimer_ = std::make_unique<platform::connectiontimers::ConnectionTimer>(
        delay, std::string(kZEPConnectTimerIdentifier), platform::connectiontimers::Waking::WakesSystem,
        [this] { connectCouriersTimerFired(); }, platform::device::Device::shared());
    courierConnectTimer_->scheduleInQueue(platform::Queue::main());
}

void ZEPDaemon::clearCourierConnectTimerAndPowerAssertion() {
    if (courierConnectTimer_) {
        courierConnectTimer_->invalidate();
        courierConnectTimer_.reset();
    }
    if (connectAssertion_) {
        (void)platform::device::Device::shared().releaseAssertion(*connectAssertion_);
        connectAssertion_.reset();
    }
}

std::optional<double> ZEPDaemon::courierConnectTimerInterval() const {
    if (!courierConnectTimer_) return std::nullopt;
    return courierConnectTimer_->interval();
}

void ZEPDaemon::connectCouriersTimerFired() {
    clearCourierConnectTimerAndPowerAssertion();
    enableAllCouriers();
}

void ZEPDaemon::enableAllCouriers() {
    if (systemIsShuttingDown_) {
        kZEPDaemonLog.info("%{public}s: Ignoring call to _enableAllCouriers - system is shutting down", "ZEPDaemon");
        return;
    }
    hasEnabledCouriers_ = true;
    for (auto& [environment, courier] : couriers_) courier->setEnabled(true);
}

// Couriers and connection servers.

ZEPCourier& ZEPDaemon::courierCreatingIfNeeded(ZEPEnvironment& environment) {
    auto it = couriers_.find(&environment);
    if (it != couriers_.end()) return *it->second;
    auto courier = std::make_unique<ZEPCourier>(environment, this);
    ZEPCourier& ref = *courier;
    couriers_.emplace(&environment, std::move(courier));
    return ref;
}

void ZEPDaemon::loadConnections() {
    for (const std::string& name : ZEPConnectionServer::serverEnvironmentNames()) {
        ZEPEnvironment* environment = environments_->environmentForName(name);
        if (!environment) continue;
        ZEPCourier& courier = courierCreatingIfNeeded(*environment);
        for (auto& server : ZEPConnectionServer::serversWithEnvironmentName(name, &courier))
            courier.addConnection(std::move(server));
    }
    startInactivityTerminationTimerIfNecessary();
}

ZEPCourier* ZEPDaemon::courierForEnvironment(const ZEPEnvironment* environment) const {
    auto it = couriers_.find(const_cast<ZEPEnvironment*>(environment));
    return it == couriers_.end() ? nullptr : it->second.get();
}

ZEPCourier* ZEPDaemon::courierForEnvironmentName(const std::optional<std::string>& name) const {
    ZEPEnvironment* environment = name ? environments_->environmentForName(*name) : nullptr;
    if (!environment) {
        kZEPDaemonLog.fault("courierForEnvironmentName Unknown environment '%{public}s'", name.value_or("(null)"));
        return nullptr;
    }
    return courierForEnvironment(environment);
}

double ZEPDaemon::keepAliveIntervalForEnvironment(const std::optional<std::string>& name) const {
    ZEPEnvironment* environment = name ? environments_->environmentForName(*name) : nullptr;
    ZEPCourier* courier = environment ? courierForEnvironment(environment) : nullptr;
    return courier ? courier->currentKeepAliveInterval() : 0;
}

void ZEPDaemon::requestCourierConnections() {
    if (!hasEnabledCouriers_) {
        kZEPDaemonLog.info("Couriers have not yet been enabled");
        return;
    }
    for (auto& [environment, courier] : couriers_) courier->requestConnectionIfNeeded();
}

void ZEPDaemon::invalidateDeviceIdentity() {
    for (auto& [environment, courier] : couriers_) courier->invalidateDeviceIdentity();
}

std::string ZEPDaemon::connectionsDebuggingState() const {
    std::string out = "(\n";
    for (const auto& [environment, courier] : couriers_) out += "\t" + courier->debugDescription() + ",\n";
    return out + ")";
}

std::shared_ptr<ZEPConnectionServer> ZEPDaemon::getConnectionServerForEnvironment(
    const std::string& environmentName, const std::optional<std::string>& portName,
    const std::optional<std::string>& processName, bool portNameIsBundleId, const platform::ipc::Connection& peer) {
    if (systemIsShuttingDown_) {
        kZEPDaemonLog.info("%{public}s: Ignoring call to getConnectionServerForEnvironment - system is shutting down", "ZEPDaemon");
        return nullptr;
    }
    if (!peer) {
        kZEPDaemonLog.info("%{public}s: Ignoring call to getConnectionServerForEnvironment - missing peer", "ZEPDaemon");
        return nullptr;
    }
    ZEPEnvironment* environment = environments_->environmentForName(environmentName);
    if (!environment) {
        kZEPDaemonLog.fault("Unknown environment '%{public}s'", environmentName);
        return nullptr;
    }
    if (portName) {
        std::vector<ZEPCourier*> others;
        for (auto& [env, courier] : couriers_)
            if (env != environment) others.push_back(courier.get());
        for (ZEPCourier* other : others) other->removeConnectionForConnectionPortName(*portName);
    }
    ZEPCourier& courier = courierCreatingIfNeeded(*environment);
    std::shared_ptr<ZEPConnectionServer> server = portName ? courier.connectionForConnectionPortName(*portName) : nullptr;
    if (server) {
        ZEPSetPeerContext(peer, server);
        server->setConnection(peer);
        server->setPublicToken(server->mode() == kZEPModeUser ? courier.userPublicToken() : courier.publicToken(), false);
    } else {
        server = ZEPConnectionServer::create(&courier, kZEPModeDecide, environmentName, portName, processName,
                                             portNameIsBundleId, peer);
        courier.addConnection(server);
        const bool user = server->mode() == kZEPModeUser && ZEPMultiUserMode::sharedInstance().isMultiAndLoggedIn();
        const std::optional<common::Bytes> token = user ? courier.userPublicToken() : courier.publicToken();
        // A new client without a token gets its courier connected at once.
        if (!token || hasEnabledCouriers_) courier.setEnabled(true);
        ZEPSetPeerContext(peer, server);
    }
    clearInactivityTerminationTimer();
    return server;
}

// Courier delegate.

void ZEPDaemon::courierHasNoConnections(ZEPCourier& courier) {
    auto it = couriers_.find(&courier.environment());
    if (it == couriers_.end() || it->second.get() != &courier) return;
    const std::string name = courier.environment().name();
    courier.setEnabled(false);
    couriers_.erase(it);
    startInactivityTerminationTimerIfNecessary();
    kZEPDaemonLog.info("%{public}s: removed the courier of %{public}s, %lu left", "ZEPDaemon", name,
              static_cast<unsigned long>(couriers_.size()));
}

void ZEPDaemon::courierConnectionStatusDidChange(ZEPCourier&) { updateNetworkGuidance(); }
void ZEPDaemon::shouldUseInternetDidChange(ZEPCourier&) { updateNetworkGuidance(); }

void ZEPDaemon::updateNetworkGuidance() {
    bool connected = true;
    bool anyWantsInternet = false;
    std::optional<std::string> interface;
    for (auto& [environment, courier] : couriers_) {
        if (!courier->shouldUseInternet()) continue;
        anyWantsInternet = true;
        if (!interface) interface = courier->ifname();
    }
    for (auto& [environment, courier] : couriers_) {
        if (!courier->shouldUseInternet()) continue;
        if (courier->isConnectedToService()) {
            connected = true;
            break;
        }
        connected = false;
    }
    (void)platform::notify::setState(kZEPIsConnectedNotification, connected ? 1 : 0);
    const std::string text = !anyWantsInternet ? "no guidance" : interface.value_or("(null)");
    if (networkGuidanceString_ == text) return;
    networkGuidanceString_ = text;
    ZEPPowerLog("Network Guidance", {{"Guidance", common::Value(text)}});
    auto set = platform::network::setPersistentInterface(
        anyWantsInternet ? platform::network::PersistentInterface::named(interface)
                         : platform::network::PersistentInterface::noGuidanceValue());
    if (!set) kZEPDaemonLog.error("Cannot set the persistent interface: %@", set.error());
}

// Periodic signal, idle exit, shutdown.

void ZEPDaemon::schedulePeriodicSignal(double delay) {
    std::weak_ptr<bool> alive = alive_;
    platform::Queue::main().after(std::chrono::seconds(static_cast<long>(delay)), [this, alive] {
        if (!alive.expired()) performPeriodicSignal();
    });
}

void ZEPDaemon::performPeriodicSignal() {
    const double remaining = kZEPClientQuietPeriod - secondsSinceLastClientConnection();
    if (remaining > kEpsilon) {
        schedulePeriodicSignal(static_cast<double>(static_cast<long>(remaining + 1)));
        return;
    }
    for (auto& [environment, courier] : couriers_) courier->periodicSignalFired();
    schedulePeriodicSignal(kZEPPeriodicSignalInterval);
}

void ZEPDaemon::startInactivityTerminationTimerIfNecessary() {
    clearInactivityTerminationTimer();
    if (!couriers_.empty()) return;
    std::weak_ptr<bool> alive = alive_;
    inactivityTimer_ = platform::Timer::start(
        platform::Queue::main(), std::chrono::seconds(static_cast<int>(kZEPIdleExitDelay)), platform::Repeat::Once,
        [this, alive] {
            if (alive.expired()) return;
            clearInactivityTerminationTimer();
            kZEPDaemonLog.info("Terminating due to inactivity");
            options_.exitProcess(0);
        },
        platform::Clock::Continuous);
}

void ZEPDaemon::clearInactivityTerminationTimer() {
    if (!inactivityTimer_) return;
    inactivityTimer_.cancel();
    inactivityTimer_ = {};
}

void ZEPDaemon::proxyManagerCanUseProxyChanged(ZEPWYNProxyManager&, bool) {
    for (auto& [environment, courier] : couriers_) courier->canUseProxyChanged();
}

void ZEPDaemon::proxyManagerIncomingPresence(ZEPWYNProxyManager&, const ZEPProxyPresence& presence,
                                             const std::string& environmentName) {
    if (systemIsShuttingDown_) {
        kZEPDaemonLog.info("%{public}s is shutting down, ignoring incomingPresence from proxy slave", "ZEPDaemon");
        return;
    }
    if (ZEPEnvironment* environment = environments_->environmentForName(environmentName)) {
        const bool created = !courierForEnvironment(environment);
        ZEPCourier& courier = courierCreatingIfNeeded(*environment);
        if (created && hasEnabledCouriers_) courier.setEnabled(true);
        courier.incomingPresence(presence);
    }
    clearInactivityTerminationTimer();
}

void ZEPDaemon::receivedShutdownNotification() {
    kZEPDaemonLog.info("%{public}s: System is shutting down! Disabling all couriers cleanly.", "ZEPDaemon");
    systemIsShuttingDown_ = true;
    for (auto& [environment, courier] : couriers_) courier->setEnabled(false);
}

}  // namespace zepd
