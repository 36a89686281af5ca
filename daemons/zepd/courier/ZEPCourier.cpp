// The courier's state and lifecycle.
#include "daemons/zepd/courier/ZEPCourier.h"

#include <cstdio>

#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/config/ZEPMultiUser.h"
#include "daemons/zepd/courier/ZEPTokenStore.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/proxy/ZEPWYNProxyManager.h"
#include "platform/dispatch/Dispatch.h"

namespace zepd {

namespace {

const common::Log kLog{"com.tamsor.zepd", "courier"};
ZEPCourier* gPrimaryCourier = nullptr;

}  // namespace

std::optional<std::string> ZEPProcessModeNameForMode(unsigned mode) {
    if (mode == kZEPProcessModeSystem) return "systemToken";
    if (mode == kZEPProcessModeUser) return "userToken";
    return std::nullopt;
}

ZEPCourier* ZEPCourier::primaryCourier() { return gPrimaryCourier; }

ZEPCourier::ZEPCourier(ZEPEnvironment& environment, ZEPCourierDelegate* delegate)
    : environment_(environment), delegate_(delegate) {
    kLog.info("%{public}s: Initializing a courier with environment %{public}s", "ZEPCourier", environment_.domain());
    if (!gPrimaryCourier) gPrimaryCourier = this;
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
    kLog.info("ZEPD is under multi user mode: %{public}s, with a logged in user: %{public}s, systemPath: %{public}s",
              multiUser.isMultiUser() ? "YES" : "NO", multiUser.isLoggedInUser() ? "YES" : "NO",
              ZEPMultiUserFS::sharedInstance().systemPath().value_or("(null)"));
}

ZEPCourier::~ZEPCourier() {
    *alive_ = false;
    ZEPAppLaunchStats::sharedInstance().removeDelegate(this);
    for (auto& manager : topicManagers_)
        if (manager) manager->setDelegate(nullptr);
    ZEPSystemMonitor::sharedInstance().removeListener(this);
    for (auto& connection : connections_) connection->setDelegate(nullptr);
    if (gPrimaryCourier == this) gPrimaryCourier = nullptr;
}

std::string ZEPCourier::debugDescription() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::string servers;
    for (const auto& c : connections_) servers += (servers.empty() ? "" : ",\n\t") + c->debugDescription();
    auto token = [](const std::optional<common::Bytes>& t) { return t ? "<" + std::to_string(t->size()) + " bytes>" : std::string("(null)"); };
    return "<ZEPCourier " + std::string(address) + ": domain=" + environment_.domain() +
           ", connectedInterfaces=0, activeSlaves=0, shouldUseInternet=" + (shouldUseInternet_ ? "YES" : "NO") +
           ", deviceToken=" + token(cachedPublicToken_) + ", userToken=" + token(cachedUserPublicToken_) +
           ", hasIdentity=NO, connectionServers=(\n\t" + servers + "\n) deviceTopicManager=" +
           topicManagers_[0]->logStringForCategory(kZEPTopicCategoryServer) +
           " userTopicManager=" + (topicManagers_[1] ? topicManagers_[1]->logStringForCategory(kZEPTopicCategoryServer) : "(null)") +
           ">";
}

void ZEPCourier::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    kLog.info("%{public}s: courier %{public}s", environment_.name(), enabled ? "enabled" : "disabled");
    processShouldRunChangeIfNecessary();
}

// The server connection decides these; without it the courier has nothing to connect.
void ZEPCourier::requestConnectionIfNeeded() {
    kLog.info("%{public}s: connection requested; no server connection to open", environment_.name());
}
void ZEPCourier::invalidateDeviceIdentity() {
    kLog.info("%{public}s: device identity invalidated; none is held", environment_.name());
}
void ZEPCourier::periodicSignalFired() { kLog.info("%{public}s: periodic signal", environment_.name()); }
void ZEPCourier::incomingPresence(const ZEPProxyPresence& presence) {
    kLog.info("%{public}s: presence of paired device %{public}s; no proxy slave to assert it", environment_.name(),
              presence.guid);
}
void ZEPCourier::canUseProxyChanged() { kLog.info("%{public}s: proxy availability changed", environment_.name()); }
void ZEPCourier::performKeepAlive() {
    kLog.info("%{public}s: keep-alive asked for, but no interface is connected", environment_.name());
}

double ZEPCourier::serverTime() const { return serverTimeBase_.value_or(0) + basic_system_time(); }

std::uint64_t ZEPCourier::messageSize() const { return environment_.messageSize(); }
std::uint64_t ZEPCourier::largeMessageSize() const {
    return std::max(environment_.largeMessageSize(), environment_.messageSize());
}

void ZEPCourier::processShouldRunChangeIfNecessary() {
    const bool shouldRun = enabled_ && (!connections_.empty() || hasListeningTopics());
    if (shouldRun == shouldRun_) return;
    shouldRun_ = shouldRun;
    kLog.info("%{public}s: shouldRun %{public}s", environment_.name(), shouldRun ? "YES" : "NO");
}

void ZEPCourier::performIdleCheck() {
    if (idleCheckScheduled_) return;
    idleCheckScheduled_ = true;
    std::weak_ptr<bool> alive = alive_;
    platform::Queue::main().after(std::chrono::seconds(2), [this, alive] {
        if (alive.expired()) return;
        idleCheckScheduled_ = false;
        kLog.info("%{public}s _performIdleCheck activeSlaves %lu  connections %lu", environment_.name(), 0UL,
                  static_cast<unsigned long>(connections_.size()));
        processShouldRunChangeIfNecessary();
        // The delegate may destroy this courier: nothing after this call.
        if (connections_.empty() && delegate_) delegate_->courierHasNoConnections(*this);
    });
}

void ZEPCourier::systemDidLock() {
    // Sent only while connected on the non-cellular interface, which needs the server connection.
}
void ZEPCourier::systemDidUnlock() {}

void ZEPCourier::resourceUpdate(std::uint32_t resourceType, std::uint32_t resourceStatus) {
    kLog.info("%{public}s: app-launch budget %u status %u", environment_.name(), resourceType, resourceStatus);
}

void ZEPCourier::pendingWorkCanProcess(const std::string& item) {
    kLog.info("%{public}s: pending work for %{public}s may run", environment_.name(), item);
}

}  // namespace zepd
