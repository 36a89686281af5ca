// Critical reliability: while any client connection of the environment asks for it, the courier
// holds a power assertion, requests a keep-alive once per minimum keep-alive interval and, where
// the override allows, flushes the connection every 9 seconds.
#include <algorithm>

#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/config/ZEPMultiUser.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/push/PushProtocol.h"

namespace zepd {

namespace {
const common::Log kCourierCriticalReliabilityLog{"com.tamsor.zepd", "courier"};
constexpr double kCriticalReliabilityAssertionTimeout = 600.0;
constexpr double kCriticalFlushInterval = 9.0;
constexpr std::uint16_t kCriticalFlushPadding = 2;
}  // namespace

void ZEPCourier::connectionChangedCriticalReliability(ZEPConnectionServer& server) {
    recalculateCriticalReliability();
    if (!server.enableCriticalReliability()) return;
    refreshCriticalReliabilityTimerWithShortKeepAlive(true);
    if (ZEPCourierSupportsCriticalReliabilityFlushes()) criticalReliabilityFlushTimerFired();
}

void ZEPCourier::recalculateCriticalReliability() {
    const bool on = std::any_of(connections_.begin(), connections_.end(), [](const auto& c) { return c->enableCriticalReliability(); });
    if (on == enableCriticalReliability_) return;
    enableCriticalReliability_ = on;
    kCourierCriticalReliabilityLog.info("%{public}s: Critical reliability for is now %{public}s for '%{public}s'", environment_.name(), on ? "enabled" : "disabled",
              environment_.domain());
    if (networkMonitor_) networkMonitor_->setCriticalReliability(on);
    auto& device = platform::device::Device::shared();
    if (on) {
        auto id = device.createAssertion("PreventUserIdleSystemSleep",
                                         std::string(platform::push::kBundleIdentifier) + "-criticalreliability",
                                         kCriticalReliabilityAssertionTimeout);
        if (id) criticalReliabilityPowerAssertion_ = *id;
        else kCourierCriticalReliabilityLog.error("%{public}s cannot take the critical reliability assertion: %@", environment_.name(), id.error());
        return;
    }
    if (criticalReliabilityPowerAssertion_) (void)device.releaseAssertion(*criticalReliabilityPowerAssertion_);
    criticalReliabilityPowerAssertion_.reset();
    if (criticalReliabilityTimer_) criticalReliabilityTimer_->invalidate();
    criticalReliabilityTimer_.reset();
}

void ZEPCourier::refreshCriticalReliabilityTimerWithShortKeepAlive(bool shortKeepAlive) {
    kCourierCriticalReliabilityLog.info("%{public}s _refreshCriticalReliabilityTimerWithShortKeepAlive %{public}s", environment_.name(),
              shortKeepAlive ? "YES" : "NO");
    const bool keepAlive = courierConnection_->preferredInterface() == kZEPInterfaceNonCellular ||
                           outgoingMessageQueue_.hasEagerMessages();
    requestKeepAlive(keepAlive, true, shortKeepAlive, kZEPInterfaceNone);
    if (criticalReliabilityTimer_) criticalReliabilityTimer_->invalidate();
    criticalReliabilityTimer_.reset();
    if (!enableCriticalReliability_) return;
    std::weak_ptr<bool> alive = alive_;
    criticalReliabilityTimer_ = std::make_unique<platform::connectiontimers::ConnectionTimer>(
        courierConnection_->minimumKeepAliveInterval(), "criticalreliability",
        platform::connectiontimers::Waking::NeverWakesSystem,
        [this, alive] {
            if (alive.expired()) return;
            kCourierCriticalReliabilityLog.info("%{public}s _criticalReliabilityTimerFired", environment_.name());
            refreshCriticalReliabilityTimerWithShortKeepAlive(false);
        },
        platform::device::Device::shared());
    criticalReliabilityTimer_->setMinimumEarlyFireProportion(1.0);
    criticalReliabilityTimer_->scheduleInQueue(platform::Queue::main());
}

// A pending flush fires once more after critical reliability went off, and does not re-arm.
void ZEPCourier::criticalReliabilityFlushTimerFired() {
    kCourierCriticalReliabilityLog.info("%{public}s _criticalReliabilityFlushTimerFired", environment_.name());
    if (criticalFlushTimer_) criticalFlushTimer_.cancel();
    performFlushWithPaddingLength(kCriticalFlushPadding);
    if (!enableCriticalReliability_) return;
    std::weak_ptr<bool> alive = alive_;
    criticalFlushTimer_ = platform::Timer::start(platform::Queue::main(), std::chrono::milliseconds(static_cast<int>(kCriticalFlushInterval * 1000)),
                                                 platform::Repeat::Once, [this, alive] {
                                                     if (!alive.expired()) criticalReliabilityFlushTimerFired();
                                                 });
}

void ZEPCourier::performFlushWithPaddingLength(std::uint16_t length) {
    for (std::int64_t i : {kZEPInterfaceNonCellular, kZEPInterfaceWWAN}) {
        if (!courierConnection_->isConnectedOnInterface(i)) continue;
        kCourierCriticalReliabilityLog.info("%{public}s Sending flush message with padding length %lu  onInterface %{public}s", environment_.name(),
                  static_cast<unsigned long>(length), ZEPInterfaceToNSString(i));
        courierConnection_->sendFlushMessage(length, length, i);
    }
}

}  // namespace zepd
