#include "daemons/zepd/connection/ZEPCourierConnection.h"

#include <cmath>
#include <cstdio>

#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/push/PushProtocol.h"
#include "platform/telephony/CarrierBundleHelper.h"

namespace zepd {

namespace {

const common::Log kZEPCourierConnectionLog{"com.tamsor.zepd", "connection"};
constexpr std::string_view kAssertionType = "PreventUserIdleSystemSleep";
// Below this link quality a cellular link is power-expensive to use.
constexpr std::int64_t kPoorLinkQuality = 20;

std::string name(std::int64_t interface) { return ZEPInterfaceToNSString(interface); }

std::optional<std::uint64_t> takeAssertion(const std::string& assertionName) {
    auto id = platform::device::Device::shared().createAssertion(std::string(kAssertionType), assertionName);
    if (!id) {
        kZEPCourierConnectionLog.error("Cannot take the power assertion %{public}s: %@", assertionName, id.error());
        return std::nullopt;
    }
    return *id;
}

void releaseAssertion(std::optional<std::uint64_t>& id) {
    if (id) (void)platform::device::Device::shared().releaseAssertion(*id);
    id.reset();
}

}  // namespace

struct ZEPCourierConnection::Channel {
    std::unique_ptr<ZEPTCPStream> stream;
    std::unique_ptr<ZEPProtocolParser> parser;
    std::unique_ptr<platform::connectiontimers::ConnectionManager> manager;
    common::Dictionary context;
    bool keepAliveV2Supported = false;
    std::optional<std::string> cachedIPAddress;
    bool isConnecting = false;
    platform::Timer timers[2];  // connection-establish, keep-alive response
    std::optional<std::uint64_t> assertions[2];
    platform::Timer keepAliveIntervalUpdate;
};

ZEPCourierConnection::ZEPCourierConnection(ZEPEnvironment& environment, DeviceTraits traits)
    : environment_(environment), traits_(traits), domain_(environment.domain()) {
    for (std::int64_t i : {0, 1}) {
        auto c = std::make_unique<Channel>();
        const std::string identifier =
            std::string(platform::push::kBundleIdentifier) + "(" + domain_ + ")-" + name(i);
        c->manager = std::make_unique<platform::connectiontimers::ConnectionManager>(
            i == 0 ? platform::connectiontimers::InterfaceKind::WWAN : platform::connectiontimers::InterfaceKind::NonCellular,
            identifier, this, platform::device::Device::shared(), platform::Queue::main());
        // A prioritised environment's channels rank above the production one's, WWAN first.
        c->manager->setGuidancePriority((environment.priority() != 0 ? 2 : 0) + static_cast<int>(i));
        c->manager->setOnlyAllowedStyle(0);
        channels_[static_cast<std::size_t>(i)] = std::move(c);
    }
}

ZEPCourierConnection::~ZEPCourierConnection() {
    *alive_ = false;
    for (std::int64_t i : {0, 1}) {
        Channel& c = *channel(i);
        if (c.stream) c.stream->setDelegate(nullptr);
        c.stream.reset();
        c.parser.reset();
        c.manager->stopManager();
        clearTimer(i, false);
        clearTimer(i, true);
        if (c.keepAliveIntervalUpdate) c.keepAliveIntervalUpdate.cancel();
    }
}

std::string ZEPCourierConnection::label() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<ZEPCourierConnection: " + std::string(address) + ">";
}

ZEPCourierConnection::Channel* ZEPCourierConnection::channel(std::int64_t interface) {
    return valid(interface) ? channels_[static_cast<std::size_t>(interface)].get() : nullptr;
}
const ZEPCourierConnection::Channel* ZEPCourierConnection::channel(std::int64_t interface) const {
    return valid(interface) ? channels_[static_cast<std::size_t>(interface)].get() : nullptr;
}

std::int64_t ZEPCourierConnection::interfaceOf(const ZEPTCPStream& stream) const {
    for (std::int64_t i : {0, 1})
        if (channel(i)->stream.get() == &stream) return i;
    return 3;
}

bool ZEPCourierConnection::isInterfaceExpensive(std::int64_t interface) const {
    if (interface != 0) return false;
    auto status = platform::device::Device::shared().networkStatus();
    if (!status) return false;
    for (const auto& [ifname, entry] : status->interfaces) {
        if (!entry.find("Cellular") || !entry.find("Cellular")->asBool().value_or(false)) continue;
        if (auto quality = entry.int64At("LinkQuality")) return *quality < kPoorLinkQuality;
    }
    return false;
}

bool ZEPCourierConnection::shouldConnectOnInterface(std::int64_t interface) {
    if (powerOptimizationsDisabled_ || redirectHost_ || !isInterfaceExpensive(interface)) return true;
    const double now = basic_system_time();
    std::erase_if(expensiveAttempts_, [&](double t) { return now - t < 0 || now - t > expensiveBackOffInterval_; });
    if (expensiveAttempts_.size() >= maxExpensiveAttempts_) {
        kZEPCourierConnectionLog.info("%{public}s Device is in bad cellular link quality and has exceeded max connection attempts allowed. Not "
                  "attempting to connect! {interface:%{public}s, maxConnectionAttemptsAllowed:%lu, "
                  "expensiveConditionsBackOffInterval:%f}",
                  label(), name(interface), static_cast<unsigned long>(maxExpensiveAttempts_), expensiveBackOffInterval_);
        return false;
    }
    const double spacing = std::round(expensiveBackOffInterval_ / maxExpensiveAttempts_);
    if (!expensiveAttempts_.empty() && now - expensiveAttempts_.back() <= spacing) {
        kZEPCourierConnectionLog.info("%{public}s Device is in bad cellular link quality and hasn't passed reconnect threshold. Not attempting "
                  "to connect! {interface:%{public}s, maxConnectionAttemptsAllowed:%lu, expensiveConditionsBackOffInterval:%f}",
                  label(), name(interface), static_cast<unsigned long>(maxExpensiveAttempts_), expensiveBackOffInterval_);
        return false;
    }
    expensiveAttempts_.push_back(now);
    return true;
}

void ZEPCourierConnection::connectOnInterface(std::int64_t interface, bool useAlternatePort, std::optional<std::string> proxyName,
                                              std::optional<common::Dictionary> proxyValue) {
    if (!valid(interface)) {
        kZEPCourierConnectionLog.info("%{public}s asked to connect with invalid interface %{public}s", label(), name(interface));
        return;
    }
    const std::int64_t pending = connectingInterface();
    if (!dualChannelAllowed_ && pending != 3) {
        kZEPCourierConnectionLog.info("%{public}s - INTEGRITY CHECK FAILED: closing the pending connection on %{public}s", label(), name(pending));
        closeChannelForSingleChannelRule(pending);
    }
    Channel& c = *channel(interface);
    if (interface == 1) c.manager->setEnableNonCellularConnections(true);
    if (c.stream) {
        kZEPCourierConnectionLog.info("%{public}s request to connect with preference %{public}s but we already have a stream %{public}s", label(),
                  name(interface), c.stream->description());
        return;
    }
    kZEPCourierConnectionLog.info("%{public}s Opening stream on interface %{public}s", label(), name(interface));
    lastAttemptedInterface_ = interface;
    // A carrier that forces the first scheme keeps it; the flag is never cleared here.
    if (!platform::telephony::CarrierBundleHelper::shared().boolValue(platform::push::kForceKeepAliveV1Key))
        c.keepAliveV2Supported = true;
    c.stream = std::make_unique<ZEPTCPStream>(environment_);
    c.stream->setDelegate(this);
    c.stream->setForceWWANInterface(interface == 0);
    c.stream->setUseAlternatePort(useAlternatePort);
    c.stream->setRedirectHostname(redirectHost_);
    c.stream->setCachedIPAddress(c.cachedIPAddress);
    if (interface == 1) c.stream->setProxyProperty(std::move(proxyName), std::move(proxyValue));
    c.stream->setRemainsConnectedWhenWWANSuspends(remainsConnectedWhenWWANSuspends_);
    c.isConnecting = true;
    c.stream->open();
}

void ZEPCourierConnection::closeChannelForSingleChannelRule(std::int64_t interface) {
    stopAndResetManagerOnInterface(interface);
    if (delegate_) delegate_->courierConnectionDisconnectStreamOnInterface(*this, interface);
}

void ZEPCourierConnection::closeStreamForInterface(std::int64_t interface) {
    Channel* c = channel(interface);
    if (!c) return;
    if (c->stream) {
        c->stream->close();
        c->stream->setDelegate(nullptr);
        c->stream.reset();
    }
    c->parser.reset();
    c->isConnecting = false;
}

bool ZEPCourierConnection::setIsConnected(bool connected, std::int64_t interface) {
    if (!valid(interface)) {
        kZEPCourierConnectionLog.info("%{public}s: asked to set isConnected %{public}s on invalid interface %{public}s", label(),
                  connected ? "YES" : "NO", name(interface));
        return false;
    }
    if (!dualChannelAllowed_ && connected && countConnectedInterfaces() > 1) {
        kZEPCourierConnectionLog.info("%{public}s - INTEGRITY CHECK FAILED: closing the old connections", label());
        for (std::int64_t i : {0, 1})
            if (isStreamConnectedOnInterface(i)) {
                kZEPCourierConnectionLog.info("%{public}s closing old connection on %{public}s", label(), name(i));
                closeChannelForSingleChannelRule(i);
            }
    }
    Channel& c = *channel(interface);
    const bool answer = c.stream && c.stream->isStreamConnected();
    if (!c.stream) {
        if (connected)
            kZEPCourierConnectionLog.info("%{public}s: Uh oh! Asked to set isConnected %{public}s on interface %{public}s but we have no stream for "
                      "that interface!",
                      label(), "YES", name(interface));
        return answer;
    }
    c.stream->setIsConnected(connected);
    if (connected) c.isConnecting = false;
    if (interface == 1 && !connected) c.manager->setEnableNonCellularConnections(false);
    return answer;
}

void ZEPCourierConnection::setIsDualChannelAllowed(bool allowed) {
    dualChannelAllowed_ = allowed;
    kZEPCourierConnectionLog.info("%{public}s: handleDualModeState isDualChannelAllowed %{public}s", label(), allowed ? "YES" : "NO");
    if (allowed) return;
    kZEPCourierConnectionLog.info("%{public}s dual channel is no longer allowed", label());
    if (isStreamConnectedOnInterface(0)) {
        kZEPCourierConnectionLog.info("%{public}s WWAN is connected; to be consistent, closing the non-cellular connection", label());
        closeChannelForSingleChannelRule(1);
    }
    if (isStreamConnectedOnInterface(1)) {
        kZEPCourierConnectionLog.info("%{public}s NonCellular is connected; to be consistent, closing the wwan connection", label());
        closeChannelForSingleChannelRule(0);
    }
    if (hasStreamOnInterface(0)) {
        if (!isStreamConnectedOnInterface(0))
            kZEPCourierConnectionLog.info("%{public}s WWAN is connecting; to be consistent, closing the non-cellular connection", label());
        closeChannelForSingleChannelRule(1);
    }
    if (hasStreamOnInterface(1)) {
        if (!isStreamConnectedOnInterface(1))
            kZEPCourierConnectionLog.info("%{public}s NonCellular is connecting; to be consistent, closing the wwan connection", label());
        closeChannelForSingleChannelRule(0);
    }
    if (channel(0)->manager->isRunning()) {
        kZEPCourierConnectionLog.info("%{public}s WWAN's connection manager is running. To be consistent, stopping WiFi's manager", label());
        stopAndResetManagerOnInterface(1);
    }
    if (channel(1)->manager->isRunning()) {
        kZEPCourierConnectionLog.info("%{public}s WiFi's connection manager is running. To be consistent, stopping WWAN's manager", label());
        stopAndResetManagerOnInterface(0);
    }
}

bool ZEPCourierConnection::hasStreamOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && c->stream;
}
bool ZEPCourierConnection::isStreamConnectedOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && c->stream && c->stream->isStreamConnected();
}
bool ZEPCourierConnection::isConnectedOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && c->stream && c->stream->isConnected();
}
std::size_t ZEPCourierConnection::countConnectedInterfaces() const {
    return (isConnectedOnInterface(0) ? 1 : 0) + (isConnectedOnInterface(1) ? 1 : 0);
}
std::int64_t ZEPCourierConnection::preferredInterface() const {
    if (isConnectedOnInterface(1)) return 1;
    if (isConnectedOnInterface(0)) return 0;
    return 3;
}
std::int64_t ZEPCourierConnection::connectingInterface() const {
    for (std::int64_t i : {0, 1})
        if (hasStreamOnInterface(i) && !isStreamConnectedOnInterface(i)) return i;
    return 3;
}
std::int64_t ZEPCourierConnection::nextConnectionAttemptInterface() const {
    if (isConnectedOnInterface(1)) return 0;
    if (isConnectedOnInterface(0)) return 1;
    if (hasStreamOnInterface(1)) return 0;
    if (hasStreamOnInterface(0)) return 1;
    if (lastAttemptedInterface_ == 1) return 0;
    if (lastAttemptedInterface_ == 0) return 1;
    return 3;
}
bool ZEPCourierConnection::generationMatches(std::uint32_t generation, std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && c->stream && c->stream->generation() == generation;
}
std::optional<std::string> ZEPCourierConnection::tcpInfoDescription() const {
    const Channel* c = channel(preferredInterface());
    return c && c->stream ? c->stream->tcpInfoDescription() : std::nullopt;
}
std::optional<std::string> ZEPCourierConnection::ifnameOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && c->stream ? c->stream->ifname() : std::nullopt;
}
std::optional<std::string> ZEPCourierConnection::serverHostnameForInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    if (c && c->stream) return c->stream->serverHostname();
    kZEPCourierConnectionLog.info("%{public}s: asked for serverHostname but we have no current stream for interface %{public}s", label(),
                                  name(interface));
    return std::nullopt;
}
std::optional<std::string> ZEPCourierConnection::serverIPAddressForInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    if (c && c->stream) return c->stream->serverIPAddress();
    kZEPCourierConnectionLog.info("%{public}s: asked for serverIPAddress but we have no current stream for interface %{public}s", label(),
                                  name(interface));
    return std::nullopt;
}
bool ZEPCourierConnection::isPackedFormatOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && c->parser && c->parser->isPackedFormat();
}
ZEPProtocolParser* ZEPCourierConnection::parserOnInterface(std::int64_t interface) {
    Channel* c = channel(interface);
    return c ? c->parser.get() : nullptr;
}

void ZEPCourierConnection::setCachedIPAddress(std::optional<std::string> address, std::int64_t interface) {
    Channel* c = channel(interface);
    if (!c) {
        kZEPCourierConnectionLog.info("%{public}s: asked to set setCachedIPAddress %{public}s on invalid interface %{public}s", label(),
                                      address.value_or("(null)"), name(interface));
        return;
    }
    c->cachedIPAddress = std::move(address);
}

bool ZEPCourierConnection::usingCachedIPAddressOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && c->cachedIPAddress.has_value();
}

bool ZEPCourierConnection::isSuspendedOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && c->stream && c->stream->isSuspended();
}

void ZEPCourierConnection::setIsSuspended(bool suspended, std::int64_t interface) {
    if (!valid(interface))
        return kZEPCourierConnectionLog.info("%{public}s: asked to set isSuspended %{public}s on invalid interface %{public}s", label(),
                                             suspended ? "YES" : "NO", name(interface));
    if (Channel* c = channel(interface); c && c->stream) c->stream->setIsSuspended(suspended);
}

bool ZEPCourierConnection::isConnectingOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && c->isConnecting;
}

void ZEPCourierConnection::setIsConnecting(bool connecting, std::int64_t interface) {
    Channel* c = channel(interface);
    if (!c)
        return kZEPCourierConnectionLog.info("%{public}s: asked to set isConnecting %{public}s on invalid interface %{public}s", label(),
                                             connecting ? "YES" : "NO", name(interface));
    c->isConnecting = connecting;
}

std::optional<common::Value> ZEPCourierConnection::objectForKey(std::string_view key, std::int64_t interface) const {
    const Channel* c = channel(interface);
    if (!c) return std::nullopt;
    auto it = c->context.find(key);
    return it == c->context.end() ? std::nullopt : std::optional<common::Value>(it->second);
}

void ZEPCourierConnection::setObject(std::optional<common::Value> value, std::string_view key, std::int64_t interface) {
    Channel* c = channel(interface);
    if (!c) return;
    if (value) c->context.insert_or_assign(std::string(key), std::move(*value));
    else c->context.erase(key);
}

void ZEPCourierConnection::writeDataInBackground(common::Bytes data, std::int64_t interface) {
    Channel* c = channel(interface);
    if (!c || !c->stream) {
        kZEPCourierConnectionLog.info("%{public}s Asked to write data but our stream for interface %{public}s is invalid", label(), name(interface));
        return;
    }
    c->stream->writeDataInBackground(std::move(data));
}

bool ZEPCourierConnection::writeBuilt(common::Result<common::Bytes> message, std::int64_t interface) {
    if (!message) {
        kZEPCourierConnectionLog.error("%{public}s cannot build a message for %{public}s: %@", label(), name(interface), message.error());
        return false;
    }
    writeDataInBackground(std::move(*message), interface);
    return true;
}

#define ZEP_WITH_PARSER(interface)                   \
    ZEPProtocolParser* parser = parserOnInterface(interface); \
    if (!parser) return false

bool ZEPCourierConnection::sendConnectMessage(const ConnectParameters& parameters, std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    ConnectParameters p = parameters;
    if (channel(interface)->cachedIPAddress) {
        p.presenceFlags |= ZEPProtocolSerialPresenceFlagEnableCachedIP;
        kZEPCourierConnectionLog.info("%{public}s copy presence message with ZEPProtocolSerialPresenceFlagEnableCachedIP on interface %{public}s",
                  label(), name(interface));
    }
    return writeBuilt(parser->copyConnectMessage(p), interface);
}
bool ZEPCourierConnection::sendFilterMessage(const std::vector<common::Bytes>& enabled, const std::vector<common::Bytes>& ignored,
                                             const std::vector<common::Bytes>& opportunistic,
                                             const std::vector<common::Bytes>& paused, const std::optional<common::Bytes>& token,
                                             std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    return writeBuilt(parser->copyFilterMessage(enabled, ignored, opportunistic, paused, token), interface);
}
bool ZEPCourierConnection::sendMessageAcknowledge(std::uint8_t response, const std::optional<common::Bytes>& messageId,
                                                  const std::optional<common::Bytes>& token,
                                                  std::optional<bool> underFirstUnlock, std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    return writeBuilt(parser->copyMessageAcknowledgeMessage(response, messageId, token, underFirstUnlock), interface);
}
bool ZEPCourierConnection::sendKeepAliveMessage(const KeepAliveMetadata& metadata, std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    return writeBuilt(parser->copyKeepAliveMessage(metadata), interface);
}
bool ZEPCourierConnection::sendFlushMessage(std::uint16_t wantPadding, std::uint16_t padding, std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    return writeBuilt(parser->copyFlushMessage(wantPadding, padding), interface);
}
bool ZEPCourierConnection::sendFlushResponseMessage(std::uint16_t padding, std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    return writeBuilt(parser->copyFlushResponseMessage(padding), interface);
}
bool ZEPCourierConnection::sendSetActiveState(bool active, std::uint32_t interval, std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    return writeBuilt(parser->copySetActiveState(active, interval), interface);
}
bool ZEPCourierConnection::sendAppTokenGenerateMessage(const common::Bytes& topicHash, const std::optional<common::Bytes>& baseToken,
                                                       std::uint16_t appId, std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    return writeBuilt(parser->copyAppTokenGenerateMessage(topicHash, baseToken, appId), interface);
}
bool ZEPCourierConnection::sendMessage(const common::Bytes& topicHash, std::uint32_t identifier, const common::Bytes& payload,
                                       const std::optional<common::Bytes>& token, bool isPlistFormat,
                                       std::optional<std::uint64_t> lastRTT, std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    return writeBuilt(parser->copyMessage(topicHash, identifier, payload, token, isPlistFormat, lastRTT), interface);
}
bool ZEPCourierConnection::sendMessageTracingAck(std::string_view topic, const std::optional<common::Bytes>& tracingUUID, std::uint8_t status,
                                                 const std::optional<common::Bytes>& token, std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    return writeBuilt(parser->copyMessageTracingAck(topic, status, tracingUUID, token), interface);
}
bool ZEPCourierConnection::sendMessageTransportAcknowledge(std::int64_t interface) {
    ZEP_WITH_PARSER(interface);
    return writeBuilt(parser->copyMessageTransportAcknowledgeMessage(), interface);
}
#undef ZEP_WITH_PARSER

void ZEPCourierConnection::setEnableNonCellularOnConnectionManager(bool enable) {
    channel(1)->manager->setEnableNonCellularConnections(enable);
}

void ZEPCourierConnection::stopManagerOnInterface(std::int64_t interface) {
    if (interface == 3) {
        kZEPCourierConnectionLog.info("%{public}s asked to stopManager on None, stopping on all interfaces.", label());
        for (std::int64_t i : {0, 1}) channel(i)->manager->stopManager();
        return;
    }
    if (!valid(interface)) return kZEPCourierConnectionLog.info("%{public}s asked to stopManager with invalid interface %{public}s", label(), name(interface));
    channel(interface)->manager->stopManager();
}

void ZEPCourierConnection::stopAndResetManagerOnInterface(std::int64_t interface) {
    if (interface == 3) {
        kZEPCourierConnectionLog.info("%{public}s asked to stopAndResetManager on None, stopping on all interfaces.", label());
        for (std::int64_t i : {0, 1}) channel(i)->manager->stopAndResetManager();
        return;
    }
    if (!valid(interface))
        return kZEPCourierConnectionLog.info("%{public}s asked to stopAndResetManager with invalid interface %{public}s", label(), name(interface));
    channel(interface)->manager->stopAndResetManager();
}

void ZEPCourierConnection::resumeManagerWithAction(int action, std::int64_t interface) {
    Channel* c = channel(interface);
    if (!c) {
        kZEPCourierConnectionLog.info("%{public}s asked to resumeManager with action %d with invalid interface %{public}s", label(), action,
                  name(interface));
        return;
    }
    constexpr int kIPv4Family = 2;
    if (c->stream && c->stream->isStreamConnected())
        c->manager->setCurrentAddressFamily(c->stream->ipAddressFamily() == kIPv4Family ? 0 : 1);
    c->manager->resumeManagerWithAction(action, c->keepAliveV2Supported);
}

bool ZEPCourierConnection::isManagerRunningOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && c->manager->isRunning();
}
double ZEPCourierConnection::currentKeepAliveIntervalOnInterface(std::int64_t interface) const {
    return channel(valid(interface) ? interface : 0)->manager->currentKeepAliveInterval();
}
bool ZEPCourierConnection::shouldClientScheduleReconnectDueToFailureOnInterface(std::int64_t interface) const {
    return channel(valid(interface) ? interface : 0)->manager->shouldClientScheduleReconnectDueToFailure();
}

double ZEPCourierConnection::minimumKeepAliveInterval() const {
    const std::int64_t preferred = preferredInterface();
    return channel(valid(preferred) ? preferred : 0)->manager->minimumKeepAliveInterval();
}
int ZEPCourierConnection::currentGrowthStageOnInterface(std::int64_t interface) const {
    return channel(valid(interface) ? interface : 0)->manager->currentGrowthStage();
}
unsigned ZEPCourierConnection::countOfGrowthActionsOnInterface(std::int64_t interface) const {
    return channel(valid(interface) ? interface : 0)->manager->countOfGrowthActions();
}
int ZEPCourierConnection::lastKeepAliveActionOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    if (!c) {
        kZEPCourierConnectionLog.info("%{public}s asked to get lastKeepAliveAction with invalid interface %{public}s", label(), name(interface));
        return 0;
    }
    return c->manager->lastProcessedAction();
}
void ZEPCourierConnection::setWifiKeepAliveEarlyFireConstantInterval(double seconds) {
    if (seconds == wifiKeepAliveEarlyFireConstantInterval_) return;
    wifiKeepAliveEarlyFireConstantInterval_ = seconds;
    channel(1)->manager->setNonCellularEarlyFireConstantInterval(seconds);
}
double ZEPCourierConnection::keepAliveGracePeriodOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    if (!c) {
        kZEPCourierConnectionLog.info("%{public}s asked to get GracePeriod with invalid interface %{public}s", label(), name(interface));
        return 0;
    }
    return c->manager->keepAliveGracePeriod();
}
void ZEPCourierConnection::setKeepAliveGracePeriod(double seconds, std::int64_t interface) {
    Channel* c = channel(interface);
    if (!c)
        return kZEPCourierConnectionLog.info("%{public}s asked to setManager with GracePeriod:%f with invalid interface %{public}s", label(), seconds,
                         name(interface));
    c->manager->setKeepAliveGracePeriod(seconds);
}
void ZEPCourierConnection::setKeepAliveV2Supported(bool supported, std::int64_t interface) {
    Channel* c = channel(interface);
    if (!c)
        return kZEPCourierConnectionLog.info("%{public}s asked to change keepAliveV2Supported with invalid interface %{public}s", label(),
                         name(interface));
    c->keepAliveV2Supported = supported;
    if (!supported) c->manager->setKeepAliveGracePeriod(0);
}
bool ZEPCourierConnection::keepAliveV2SupportedOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    if (!c) {
        kZEPCourierConnectionLog.info("%{public}s asked to get keepAliveV2Supported with invalid interface %{public}s", label(), name(interface));
        return true;
    }
    return c->keepAliveV2Supported;
}

void ZEPCourierConnection::updateConnectionManagerKeepAliveIntervalOnInterface(std::int64_t interface) {
    Channel* c = channel(interface);
    if (!c)
        return kZEPCourierConnectionLog.info("%{public}s asked to update keepAliveInterval with invalid interface %{public}s", label(),
                         name(interface));
    if (c->keepAliveIntervalUpdate) c->keepAliveIntervalUpdate.cancel();
    std::weak_ptr<bool> alive = alive_;
    c->keepAliveIntervalUpdate = platform::Timer::start(
        platform::Queue::main(), std::chrono::seconds(5), platform::Repeat::Once,
        [this, alive, interface] {
            if (alive.expired()) return;
            Channel& ch = *channel(interface);
            ch.keepAliveIntervalUpdate.cancel();
            ch.keepAliveIntervalUpdate = {};
            if (ch.manager->isRunning()) ch.manager->resumeManagerWithAction(2);
        },
        platform::Clock::Continuous);
}

void ZEPCourierConnection::startTimer(std::int64_t interface, bool keepAlive, double seconds) {
    clearTimer(interface, keepAlive);
    Channel& c = *channel(interface);
    const int slot = keepAlive ? 1 : 0;
    c.assertions[slot] = takeAssertion(std::string(platform::push::kBundleIdentifier) +
                                       (keepAlive ? "-keepalive-" : "-connectionestablish-") + domain_ + "-" + name(interface));
    std::weak_ptr<bool> alive = alive_;
    c.timers[slot] = platform::Timer::start(
        platform::Queue::main(), std::chrono::milliseconds(static_cast<long>(seconds * 1000)), platform::Repeat::Once,
        [this, alive, interface, keepAlive] {
            if (alive.expired()) return;
            clearTimer(interface, keepAlive);
            if (!delegate_) return;
            if (keepAlive) delegate_->courierConnectionKeepAliveResponseTimerFired(*this, interface);
            else delegate_->courierConnectionConnectionEstablishTimerFired(*this, interface);
        },
        platform::Clock::Continuous);
}

void ZEPCourierConnection::clearTimer(std::int64_t interface, bool keepAlive) {
    Channel* c = channel(interface);
    if (!c) return;
    const int slot = keepAlive ? 1 : 0;
    if (c->timers[slot]) c->timers[slot].cancel();
    c->timers[slot] = {};
    releaseAssertion(c->assertions[slot]);
}

void ZEPCourierConnection::startConnectionEstablishTimerOnInterface(std::int64_t interface) {
    if (valid(interface)) startTimer(interface, false, kConnectionEstablishTimeout);
}
void ZEPCourierConnection::clearConnectionEstablishTimerOnInterface(std::int64_t interface) { clearTimer(interface, false); }
bool ZEPCourierConnection::hasConnectionEstablishTimerOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && static_cast<bool>(c->timers[0]);
}
void ZEPCourierConnection::startKeepAliveResponseTimerOnInterface(std::int64_t interface, bool shortInterval) {
    if (valid(interface)) startTimer(interface, true, shortInterval ? kShortKeepAliveResponseTimeout : kKeepAliveResponseTimeout);
}
void ZEPCourierConnection::clearKeepAliveResponseTimerOnInterface(std::int64_t interface) { clearTimer(interface, true); }
bool ZEPCourierConnection::hasKeepAliveResponseTimerOnInterface(std::int64_t interface) const {
    const Channel* c = channel(interface);
    return c && static_cast<bool>(c->timers[1]);
}

// Stream events.

void ZEPCourierConnection::tcpStreamReceivedServerBag(ZEPTCPStream&, const std::shared_ptr<ZEPConfiguration>& bag) {
    if (delegate_) delegate_->courierConnectionReceivedServerBag(*this, bag);
}

void ZEPCourierConnection::tcpStreamHasDeterminedServerHostname(ZEPTCPStream& stream, const std::string& hostname) {
    if (delegate_) delegate_->courierConnectionHasDeterminedServerHostname(*this, hostname, interfaceOf(stream));
}

void ZEPCourierConnection::tcpStreamHasConnected(ZEPTCPStream& stream, const common::Dictionary& context, bool packedFormat,
                                                 std::uint32_t maxEncoderTableSize, std::uint32_t maxDecoderTableSize,
                                                 bool secureHandshakeEnabled) {
    const std::int64_t interface = interfaceOf(stream);
    Channel* c = channel(interface);
    if (!c) return;
    c->parser = std::make_unique<ZEPProtocolParser>(traits_);
    c->parser->setDelegate(this);
    c->parser->setIsPackedFormat(packedFormat, maxEncoderTableSize, maxDecoderTableSize);
    if (delegate_) delegate_->courierConnectionHasConnected(*this, context, packedFormat, secureHandshakeEnabled, interface);
}

std::size_t ZEPCourierConnection::tcpStreamDataReceived(ZEPTCPStream& stream, std::span<const std::uint8_t> data) {
    const std::int64_t interface = interfaceOf(stream);
    if (!delegate_ || !valid(interface)) return 0;
    return delegate_->courierConnectionDataReceived(*this, data, interface, stream.generation());
}

void ZEPCourierConnection::tcpStreamErrorOccured(ZEPTCPStream& stream, const common::Error& error) {
    if (delegate_) delegate_->courierConnectionErrorOccured(*this, error, interfaceOf(stream));
}

void ZEPCourierConnection::tcpStreamEndEncountered(ZEPTCPStream& stream) {
    if (delegate_) delegate_->courierConnectionStreamEndedOnInterface(*this, interfaceOf(stream));
}

void ZEPCourierConnection::protocolParserReceivedPackedError(ZEPProtocolParser& parser, const std::string& message) {
    for (std::int64_t i : {0, 1})
        if (channel(i)->parser.get() == &parser && delegate_) delegate_->courierConnectionParserErrorMessage(*this, message, i);
}

void ZEPCourierConnection::connectionManagerHandleEvent(platform::connectiontimers::ConnectionManager& manager, int event,
                                                        const platform::connectiontimers::ConnectionManagerEventContext& context) {
    for (std::int64_t i : {0, 1})
        if (channel(i)->manager.get() == &manager && delegate_)
            delegate_->courierConnectionManagerHandleEvent(*this, manager, event, context, i);
}

}  // namespace zepd
