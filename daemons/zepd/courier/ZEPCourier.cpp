// The courier's state and lifecycle.
#include "daemons/zepd/courier/ZEPCourier.h"

#include <cstdio>

#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/config/ZEPMultiUser.h"
#include "daemons/zepd/courier/ZEPTokenStore.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/proxy/ZEPWYNProxyManager.h"
#include "daemons/zepd/store/ZEPMessageStoreWorker.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/device/Device.h"
#include "platform/network/PathMonitor.h"
#include "platform/push/PushProtocol.h"
#include "platform/dispatch/Dispatch.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "common/core/Time.h"

namespace zepd {

namespace {

const common::Log kZEPCourierLog{"com.tamsor.zepd", "courier"};
ZEPCourier* gPrimaryCourier = nullptr;

}  // namespace

std::optional<std::string> ZEPProcessModeNameForMode(unsigned mode) {
    if (mode == kZEPProcessModeSystem) return "systemToken";
    if (mode == kZEPProcessModeUser) return "userToken";
    return std::nullopt;
}

ZEPCourier* ZEPCourier::primaryCourier() { return gPrimaryCourier; }

ZEPCourier::ZEPCourier(ZEPEnvironment& environment, ZEPCourierDelegate* delegate)
    : environment_(environment), delegate_(delegate), channelBookkeeping_(std::string(environment.name())) {
    kZEPCourierLog.info("<ZEPCourier %p>: Initializing a courier with environment %{public}s", static_cast<const void*>(this),
                        environment_.domain());
    if (!gPrimaryCourier) gPrimaryCourier = this;
    courierConnection_ = std::make_unique<ZEPCourierConnection>(environment_, deviceTraits());
    if (ZEPIsInternalInstall(ZEPDeviceIsInternalBuild, ZEPDaemonPreferences())) {
        chirraGUIDTTLCollection_ = std::make_unique<ZEPTTLCollection>(platform::Queue::main(), 1800.0);
        chirraGUIDTTLCollection_->setDelegate(this);
    }
    const auto baseband = platform::device::Device::shared().property("HasBaseband");
    if (baseband && baseband->asBool().value_or(false)) {
        courierConnection_->setWifiKeepAliveEarlyFireConstantInterval(120);
        delayedReconnectInterval_ = 30;
    }
    courierConnection_->setRemainsConnectedWhenWWANSuspends(true);
    auto& carrierBundle = platform::telephony::CarrierBundleHelper::shared();
    carrierBundle.addDelegate(this);
    if (carrierBundle.boolValue(platform::push::kForceKeepAliveV1Key))
        kZEPCourierLog.info("%{public}s opts out of Keep Alive 2.0", copyOperatorName().value_or("(null)"));
    else
        courierConnection_->setKeepAliveV2Supported(true, kZEPInterfaceWWAN);
    courierConnection_->setKeepAliveV2Supported(true, kZEPInterfaceNonCellular);
    courierConnection_->setDelegate(this);
    outgoingMessageQueue_.setDelegate(this);
    outgoingMessageQueue_.setMessageRecords(&ZEPMessageStoreWorker::shared());
    pushHistory_ = std::make_unique<ZEPPushHistory>(environment_.name());
    cachedPublicToken_ = ZEPTokenStore::shared().copyTokenForDomain(environment_.domain(), std::nullopt, kZEPProcessModeSystem);
    cachedUserPublicToken_ = ZEPTokenStore::shared().copyTokenForDomain(environment_.domain(), std::nullopt, kZEPProcessModeUser);
    ZEPSystemMonitor& monitor = ZEPSystemMonitor::sharedInstance();
    monitor.setActive(true);
    monitor.setWatchesSystemLockState(true);
    monitor.addListener(this);
    ZEPAppLaunchStats::sharedInstance().addDelegate(this);
    topicManagers_[0] = std::make_unique<ZEPTopicManager>(&environment_);
    topicManagers_[0]->setDelegate(this);
    const ZEPMultiUserMode& multiUser = ZEPMultiUserMode::sharedInstance();
    if (multiUser.isMultiAndLoggedIn()) {
        topicManagers_[1] = std::make_unique<ZEPTopicManager>(&environment_);
        topicManagers_[1]->setDelegate(this);
    }
    std::weak_ptr<bool> alive = alive_;
    for (std::string_view notification : {kZEPFirstUnlockNotification, kZEPHostLinkIdentityChangedNotification}) {
        auto registered = platform::notify::registerHandler(notification, platform::Queue::main(), [this, alive] {
            if (alive.expired()) return;
            kZEPCourierLog.info("%{public}s Notified of _brockelIdentityChange, adjusting connection", environment_.name());
            processPotentialIdentityChanged();
        });
        if (registered) identityObservers_.push_back(std::move(*registered));
    }
    (void)getClientIdentity();
    auto pathMonitor = platform::network::PathMonitor::start(platform::Queue::main(),
                                                         [this, alive](const platform::network::NetworkPath& path) {
                                                             if (!alive.expired()) networkPathChanged(path);
                                                         });
    if (pathMonitor) pathMonitor_ = std::move(*pathMonitor);
    else kZEPCourierLog.error("%{public}s cannot watch the network: %@", environment_.name(), pathMonitor.error());
    using platform::connectiontimers::InterfaceKind;
    for (int k : {0, 1}) {
        interfaceMonitors_[k] = std::make_unique<platform::connectiontimers::InterfaceMonitor>(
            k == 0 ? InterfaceKind::WWAN : InterfaceKind::NonCellular, platform::Queue::main(), platform::device::Device::shared());
        interfaceMonitors_[k]->setDelegate(this);
    }
    networkMonitor_ = std::make_unique<ZEPNetworkMonitor>();
    networkMonitor_->setDelegate(this);
    kZEPCourierLog.info("ZEPD is under multi user mode: %{public}s, with a logged in user: %{public}s, systemPath: %{public}s",
              multiUser.isMultiUser() ? "YES" : "NO", multiUser.isLoggedInUser() ? "YES" : "NO",
              ZEPMultiUserFS::sharedInstance().systemPath().value_or("(null)"));
}

ZEPCourier::~ZEPCourier() {
    *alive_ = false;
    proxySlaveWithOutstandingPresence_.reset();
    proxySlaves_.clear();
    proxyMaster_.reset();
    identityObservers_.clear();
    platform::telephony::CarrierBundleHelper::shared().removeDelegate(this);
    pathMonitor_.reset();
    networkMonitor_.reset();
    for (auto& monitor : interfaceMonitors_) monitor.reset();
    disconnectAllStreams();
    courierConnection_->setDelegate(nullptr);
    outgoingMessageQueue_.setDelegate(nullptr);
    clearReconnectTimers();
    ZEPAppLaunchStats::sharedInstance().removeDelegate(this);
    for (auto& manager : topicManagers_)
        if (manager) manager->setDelegate(nullptr);
    ZEPSystemMonitor::sharedInstance().removeListener(this);
    for (auto& connection : connections_) connection->setDelegate(nullptr);
    if (criticalReliabilityPowerAssertion_)
        (void)platform::device::Device::shared().releaseAssertion(*criticalReliabilityPowerAssertion_);
    if (criticalReliabilityTimer_) criticalReliabilityTimer_->invalidate();
    if (gPrimaryCourier == this) gPrimaryCourier = nullptr;
}

std::string ZEPCourier::debugDescription() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string servers;
    for (const auto& c : connections_) servers += (servers.empty() ? "" : ",\n\t") + c->debugDescription();
    auto token = [](const std::optional<common::Bytes>& t) { return t ? "<" + std::to_string(t->size()) + " bytes>" : std::string("(null)"); };
    return "<ZEPCourier " + std::string(address) + ": domain=" + environment_.domain() +
           ", connectedInterfaces=" + std::to_string(courierConnection_->countConnectedInterfaces()) +
           ", activeSlaves=" + std::to_string(countActiveSlaves()) + ", shouldUseInternet=" + (shouldUseInternet_ ? "YES" : "NO") +
           ", deviceToken=" + token(cachedPublicToken_) + ", userToken=" + token(cachedUserPublicToken_) +
           ", hasIdentity=" + (clientIdentity_ ? "YES" : "NO") + ", connectionServers=(\n\t" + servers + "\n) deviceTopicManager=" +
           topicManagers_[0]->logStringForCategory(kZEPTopicCategoryServer) +
           " userTopicManager=" + (topicManagers_[1] ? topicManagers_[1]->logStringForCategory(kZEPTopicCategoryServer) : "(null)") +
           ">";
}

std::optional<std::string> ZEPCourier::copyOperatorName() const {
    return platform::telephony::CarrierBundleHelper::shared().stringValue(platform::push::kCarrierNameKey);
}

void ZEPCourier::carrierBundleDidChange() {
    std::weak_ptr<bool> alive = alive_;
    platform::Queue::main().async([this, alive] {
        if (!alive.expired()) applyCarrierBundleKeepAliveChoice();
    });
}

// Cellular follows the bundle's keep-alive scheme; a change is tried at once with a keep-alive.
void ZEPCourier::applyCarrierBundleKeepAliveChoice() {
    const bool forced = platform::telephony::CarrierBundleHelper::shared().boolValue(platform::push::kForceKeepAliveV1Key);
    if (courierConnection_->keepAliveV2SupportedOnInterface(kZEPInterfaceWWAN) != forced) return;
    courierConnection_->setKeepAliveV2Supported(!forced, kZEPInterfaceWWAN);
    kZEPCourierLog.info("%{public}s opts %{public}s Keep Alive 2.0", copyOperatorName().value_or("(null)"), forced ? "out of" : "in");
    performKeepAliveOnInterface(kZEPInterfaceWWAN, false, 2);
}

void ZEPCourier::canUseProxyChanged() {
    kZEPCourierLog.info("%{public}s canUseProxyChanged!", environment_.name());
    processShouldUseInternetChangeIfNecessary();
}

double ZEPCourier::currentKeepAliveInterval() const {
    return courierConnection_->currentKeepAliveIntervalOnInterface(courierConnection_->preferredInterface());
}

DeviceTraits ZEPCourier::deviceTraits() {
    DeviceTraits traits;
    traits.isInternalInstall = ZEPIsInternalInstall(ZEPDeviceIsInternalBuild, ZEPDaemonPreferences());
    traits.infoLoggingEnabled = kZEPCourierLog.enabled(common::log::Level::Info);
    const auto baseband = platform::device::Device::shared().property("HasBaseband");
    traits.hasBaseband = baseband && baseband->asBool().value_or(false);
    return traits;
}

double ZEPCourier::serverTime() const { return serverTimeBase_.value_or(0) + basic_system_time(); }

std::uint64_t ZEPCourier::messageSize() const { return environment_.messageSize(); }
std::uint64_t ZEPCourier::largeMessageSize() const {
    return std::max(environment_.largeMessageSize(), environment_.messageSize());
}

// One check per call, each 2 s after its own call.
void ZEPCourier::performIdleCheck() {
    std::weak_ptr<bool> alive = alive_;
    platform::Queue::main().after(std::chrono::seconds(2), [this, alive] {
        if (alive.expired()) return;
        const std::size_t activeSlaves = countActiveSlaves();
        kZEPCourierLog.info("%{public}s _performIdleCheck activeSlaves %lu  connections %lu", environment_.name(),
                  static_cast<unsigned long>(activeSlaves), static_cast<unsigned long>(connections_.size()));
        processShouldRunChangeIfNecessary();
        // The delegate may destroy this courier: nothing after this call.
        if (activeSlaves == 0 && connections_.empty() && delegate_) delegate_->courierHasNoConnections(*this);
    });
}

void ZEPCourier::systemDidLock() {
    if (!courierConnection_->isConnectedOnInterface(kZEPInterfaceNonCellular)) return;
    kZEPCourierLog.info("%{public}s - systemDidLock and we're connected via noncellular, sending inactive ping to the server",
              environment_.name());
    courierConnection_->sendSetActiveState(false, 0, kZEPInterfaceNonCellular);
}

void ZEPCourier::systemDidUnlock() {
    if (!courierConnection_->isConnectedOnInterface(kZEPInterfaceNonCellular)) return;
    kZEPCourierLog.info("%{public}s - systemDidUnlock and we're connected via noncellular, sending active ping to the server",
              environment_.name());
    courierConnection_->sendSetActiveState(true, 600, kZEPInterfaceNonCellular);
}

bool ZEPCourier::deviceUnderFirstLock() const {
    auto state = platform::device::Device::shared().lockState();
    return state && !state->unlockedSinceBoot;
}

// Link quality and reachability disagree when a link reports itself off but reachable; only the
// primary courier looks, a second after the change, and only logs what it found.
void ZEPCourier::dumpLogsForInconsistencyIfNecessary() {
    if (gPrimaryCourier != this) return;
    if (inconsistencyCheck_) inconsistencyCheck_.cancel();
    std::weak_ptr<bool> alive = alive_;
    inconsistencyCheck_ = platform::Timer::start(
        platform::Queue::main(), std::chrono::seconds(1), platform::Repeat::Once,
        [this, alive] {
            if (alive.expired() || !kZEPCourierLog.enabled(common::log::Level::Info)) return;
            inconsistencyCheck_ = {};
            auto status = platform::device::Device::shared().networkStatus();
            if (!status) return;
            std::string finding;
            for (bool cellular : {false, true}) {
                for (const auto& [ifname, entry] : status->interfaces) {
                    const bool isCellular = entry.find("Cellular") && entry.find("Cellular")->asBool().value_or(false);
                    const bool up = entry.find("Up") && entry.find("Up")->asBool().value_or(false);
                    if (isCellular != cellular || !up || entry.int64At("LinkQuality").value_or(0) != -2) continue;
                    finding = cellular ? "ZEPD - WWAN LQ is OFF but WWAN reachability is YES"
                                       : "ZEPD - WiFi LQ is OFF but wifi reachability is YES";
                }
                if (!finding.empty()) break;
            }
            const double now = common::nowUnix();
            if (!finding.empty() && !becameInconsistentTime_) becameInconsistentTime_ = now;
            if (finding.empty()) becameInconsistentTime_.reset();
            kZEPCourierLog.info("__dumpLogsForInconsistencyIfNecessary - lastBecameInconsistentTime %f  sBecameInconsistentTime %f  "
                      "logDumpReason %{public}s",
                      becameInconsistentTime_.value_or(0), finding.empty() ? 0.0 : now, finding.empty() ? "(null)" : finding);
        },
        platform::Clock::Continuous);
}

}  // namespace zepd
