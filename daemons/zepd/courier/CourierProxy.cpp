// The courier's side of the paired-device push proxy: the paired devices whose presences it
// asserts on its own connection (one proxy slave each, one presence in flight at a time) and,
// in proxy mode, the proxy master through which this device's traffic goes.
#include <cmath>

#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/metrics/ZEPMetricLogging.h"
#include "daemons/zepd/protocol/KeepAliveMetadata.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/proxy/ZEPProxyMaster.h"
#include "daemons/zepd/proxy/ZEPProxySlave.h"
#include "platform/device/Device.h"

namespace zepd {

namespace {

const common::Log kCourierProxyLog{"com.tamsor.zepd", "courier"};

// A slave's presence older than this is not sent; the paired device is asked for a fresh one.
constexpr double kMaxSlavePresenceAge = 240.0;

const char* proxyInterfaceName(std::int64_t interface) {
    switch (interface) {
    case kZEPInterfaceWWAN: return "WWAN";
    case kZEPInterfaceNonCellular: return "NonCellular";
    case kZEPInterfaceNone: return "None";
    case kZEPInterfaceProxy: return "Proxy";
    default: return "UnknownInterface";
    }
}

std::string tokenDescription(const std::optional<common::Bytes>& token) {
    return token ? common::Value(*token).description() : std::string("(null)");
}

std::vector<common::Bytes> hashesOf(const TopicHashMap& map) {
    std::vector<common::Bytes> out;
    for (const auto& [hash, topic] : map) out.push_back(hash);
    return out;
}

// The topic names of a hash map, for logs.
std::string topicsText(const TopicHashMap& map) {
    common::Array names;
    for (const auto& [hash, topic] : map) names.emplace_back(topic);
    return common::Value(names).description();
}

bool contains(const TopicSet& topics, const std::string& topic) { return topics.contains(topic); }

}  // namespace

ZEPWYNProxyManager* ZEPCourier::proxyManager() const { return delegate_ ? delegate_->proxyManager() : nullptr; }

bool ZEPCourier::canUseProxy() const {
    ZEPWYNProxyManager* manager = proxyManager();
    return manager && manager->canUseProxy();
}

// Paired devices connected through this courier.

void ZEPCourier::incomingPresence(const ZEPProxyPresence& presence) {
    kCourierProxyLog.info("%{public}s incoming device presence %{public}s", environment_.name(), presence.guid);
    if (presence.guid.empty()) return;
    std::shared_ptr<ZEPProxySlave> slave;
    if (auto found = proxySlaves_.find(presence.guid); found != proxySlaves_.end()) slave = found->second;
    kCourierProxyLog.info("%{public}s received presence for slave %{public}s", environment_.name(),
                          slave ? slave->description() : std::string("(null)"));
    if (!slave) {
        if (auto old = findActiveSlaveWithToken(presence.token); old && old->guid() != presence.guid) old->invalidate();
        slave = std::make_shared<ZEPProxySlave>(environment_, presence.guid);
        proxySlaves_[presence.guid] = slave;
        slave->setProxyManager(proxyManager());
        // Sent as they are, 0 while the server gave none: the paired device's master ignores a 0.
        slave->setMessageSize(environment_.messageSize());
        slave->setLargeMessageSize(environment_.largeMessageSize());
        slave->setDelegate(this);
        kCourierProxyLog.info("%{public}s made new slave %{public}s for %{public}s", environment_.name(), slave->description(), presence.guid);
    }
    slave->incomingPresence(presence.certificate, presence.nonce, presence.signature, presence.token, presence.hwVersion);
    processPendingProxyPresences();
    processShouldRunChangeIfNecessary();
}

std::size_t ZEPCourier::countActiveSlaves() const {
    std::size_t n = 0;
    for (const auto& [guid, slave] : proxySlaves_)
        if (slave->isActive()) ++n;
    return n;
}

std::shared_ptr<ZEPProxySlave> ZEPCourier::findActiveSlaveWithToken(const std::optional<common::Bytes>& token) const {
    if (!token) return nullptr;
    for (const auto& [guid, slave] : proxySlaves_)
        if (slave->isActive() && slave->publicToken() == token) return slave;
    return nullptr;
}

std::shared_ptr<ZEPProxySlave> ZEPCourier::findSlaveWithToken(const std::optional<common::Bytes>& token,
                                                              std::optional<std::int64_t> connectedOnInterface) const {
    if (!token) return nullptr;
    for (const auto& [guid, slave] : proxySlaves_)
        if (slave->publicToken() == token && (!connectedOnInterface || slave->isConnectedOnInterface(*connectedOnInterface)))
            return slave;
    return nullptr;
}

void ZEPCourier::processPendingProxyPresences() {
    ZEPCourierConnection& cc = *courierConnection_;
    const std::size_t connected = cc.countConnectedInterfaces();
    const std::size_t open = (cc.hasStreamOnInterface(kZEPInterfaceWWAN) ? 1 : 0) + (cc.hasStreamOnInterface(kZEPInterfaceNonCellular) ? 1 : 0);
    const bool canSend = connected > 0 && connected == open && !proxySlaveWithOutstandingPresence_;
    kCourierProxyLog.info("%{public}s _processPendingProxyPresences - canSendPresence? %{public}s  connectedCount %lu  openCount %lu  outstandingSlave %{public}s",
                          environment_.name(), canSend ? "YES" : "NO", static_cast<unsigned long>(connected),
                          static_cast<unsigned long>(open),
                          proxySlaveWithOutstandingPresence_ ? proxySlaveWithOutstandingPresence_->description() : std::string("(null)"));
    if (!canSend) return;
    const std::int64_t preferred = cc.preferredInterface();
    for (std::int64_t i : {kZEPInterfaceWWAN, kZEPInterfaceNonCellular}) {
        if (!cc.isConnectedOnInterface(i)) continue;
        const auto slaves = proxySlaves_;
        for (const auto& [guid, slave] : slaves) {
            const bool connect = slave->needsToConnectOnInterface(i);
            if (!connect && !slave->needsToDisconnectOnInterface(i)) continue;
            ConnectParameters p;
            p.token = slave->publicToken();
            p.interfaceCode = kZEPInterfaceNone;
            p.activeInterval = 0;
            p.redirectCount = cc.redirectCount();
            const auto minutes = static_cast<std::int32_t>(std::llround(cc.currentKeepAliveIntervalOnInterface(preferred) / 60.0));
            KeepAliveMetadata metadata = KeepAliveMetadata::make(platform::device::Device::shared(), preferred == kZEPInterfaceWWAN,
                                                                 std::nullopt, minutes, 0, slave->hwVersion());
            p.metadata = &metadata;
            if (connect) {
                kCourierProxyLog.info("%{public}s slave %{public}s needs to connect. LastPresence %f", environment_.name(),
                                      slave->description(), slave->lastPresence().value_or(0));
                const double age = slave->lastPresence() ? basic_system_time() - *slave->lastPresence() : HUGE_VAL;
                if (std::fabs(age) > kMaxSlavePresenceAge) {
                    kCourierProxyLog.info("%{public}s: Cannot send slave connect message with token '%{private}s' presence age %f because it is "
                                          "too old. Instead, tell the slave to retry by sending a expired nonce message",
                                          environment_.name(), tokenDescription(p.token), age);
                    slave->handleExpiredNonceWithServerTime(std::nullopt);
                    continue;
                }
                p.state = 1;
                p.certificate = slave->certificate();
                p.nonce = slave->nonce();
                p.signature = slave->signature();
                cc.sendConnectMessage(p, i);
                kCourierProxyLog.info("%{public}s: Sending slave connect message with token '%{private}s' presence age %f", environment_.name(),
                                      tokenDescription(p.token), age);
                slave->setState(kZEPProxySlaveConnecting, i);
            } else {
                kCourierProxyLog.info("%{public}s slave %{public}s needs to disconnect", environment_.name(), slave->description());
                p.state = 2;
                cc.sendConnectMessage(p, i);
                slave->setState(kZEPProxySlaveDisconnecting, i);
            }
            proxySlaveWithOutstandingPresence_ = slave;
            kCourierProxyLog.info("%{public}s sending presence for slave %{public}s", environment_.name(), slave->description());
            return;
        }
    }
}

void ZEPCourier::clearPendingProxyPresence() {
    proxySlaveWithOutstandingPresence_.reset();
    std::erase_if(proxySlaves_, [](const auto& entry) { return entry.second->isInvalid() && !entry.second->needsToDisconnect(); });
    processPendingProxyPresences();
}

// A stream went: the outstanding presence on it will not be answered, and no slave is
// connected there any more.
void ZEPCourier::clearProxySlavesOnInterface(std::int64_t i) {
    if (auto outstanding = proxySlaveWithOutstandingPresence_) {
        kCourierProxyLog.info("%{public}s clearing pending proxy presence for slave %{public}s if necessary.", environment_.name(),
                              outstanding->description());
        const std::uint32_t state = outstanding->stateOnInterface(i);
        if (state == kZEPProxySlaveConnecting || state == kZEPProxySlaveDisconnecting) {
            kCourierProxyLog.info("%{public}s slave %{public}s has state %lu onInterface %{public}s", environment_.name(),
                                  outstanding->description(), static_cast<unsigned long>(state), proxyInterfaceName(i));
            clearPendingProxyPresence();
        }
    }
    const auto slaves = proxySlaves_;
    for (const auto& [guid, slave] : slaves) slave->setState(kZEPProxySlaveDisconnected, i);
}

// The server confirmed the outstanding slave's disconnect; false when no disconnect was pending.
bool ZEPCourier::handleSlaveDisconnectConfirmation(std::int64_t i) {
    auto outstanding = proxySlaveWithOutstandingPresence_;
    if (!outstanding || outstanding->stateOnInterface(i) != kZEPProxySlaveDisconnecting) return false;
    outstanding->setState(kZEPProxySlaveDisconnected, i);
    clearPendingProxyPresence();
    return true;
}

// The server's answer to the outstanding slave's presence; false when no slave presence is
// outstanding (the answer is this device's).
bool ZEPCourier::handleSlaveConnectedResponse(const common::Dictionary& r, std::int64_t i, std::uint64_t status) {
    auto slave = proxySlaveWithOutstandingPresence_;
    if (!slave) return false;
    if (status == 2) {
        ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(i), linkQualityOf(i), 6, 0, 0.0);
        kCourierProxyLog.info("%{public}s Deactivating slave after invalid presence attempt %{public}s", environment_.name(), slave->description());
        slave->setActive(false);
        slave->setState(kZEPProxySlaveDisconnected, i);
        if (auto serverTime = uintOf(r, key::ZEPProtocolServerTimeForBadNonceKey)) {
            kCourierProxyLog.info("%{public}s invalid presence seems to be due to an expired nonce. Telling slave %{public}s.", environment_.name(),
                                  slave->description());
            slave->handleExpiredNonceWithServerTime(*serverTime);
        }
        clearPendingProxyPresence();
        performIdleCheck();
    } else if (status != 0) {
        ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(i), linkQualityOf(i), 7, 0, 0.0);
        kCourierProxyLog.info("%{public}s Deactivating slave after unsuccessful presence attempt %{public}s", environment_.name(),
                              slave->description());
        slave->setActive(false);
        slave->setState(kZEPProxySlaveDisconnected, i);
        clearPendingProxyPresence();
        performIdleCheck();
    } else {
        connectionMethodPicker_.reset();
        if (auto token = r.find(key::ZEPProtocolTokenKey); token != r.end() && token->second.data()) {
            kCourierProxyLog.info("%{public}s: setting new token on slave %{public}s", environment_.name(), slave->description());
            slave->setPublicToken(*token->second.data());
        }
        applyMessageSizes(r);
        slave->setState(kZEPProxySlaveConnected, i);
        sendSlaveFilter(*slave, i);
        sendQueuedOutgoingMessagesForTokenState(slave.get());
        clearPendingProxyPresence();
    }
    processPendingProxyPresences();
    processIsPowerEfficientToSendChange();
    return true;
}

void ZEPCourier::applyMessageSizes(const common::Dictionary& r) {
    if (auto size = uintOf(r, key::ZEPProtocolMessageSizeKey)) {
        kCourierProxyLog.info("%{public}s: Received message size %llu", environment_.name(), static_cast<unsigned long long>(*size));
        setMessageSize(*size);
    }
    if (auto size = uintOf(r, key::ZEPProtocolLargeMessageSizeKey)) {
        kCourierProxyLog.info("%{public}s: Received large message size %llu", environment_.name(), static_cast<unsigned long long>(*size));
        setLargeMessageSize(*size);
    }
}

void ZEPCourier::setMessageSize(std::uint64_t size) {
    for (const auto& [guid, slave] : proxySlaves_) slave->setMessageSize(size);
    if (size == environment_.messageSize()) return;
    environment_.setMessageSize(static_cast<std::uint32_t>(size));
    for (const auto& c : connections_) c->setMessageSize(size);
}

void ZEPCourier::setLargeMessageSize(std::uint64_t size) {
    for (const auto& [guid, slave] : proxySlaves_) slave->setLargeMessageSize(size);
    if (size == environment_.largeMessageSize()) return;
    environment_.setLargeMessageSize(static_cast<std::uint32_t>(size));
}

void ZEPCourier::sendSlaveFilter(ZEPProxySlave& slave, std::int64_t i) {
    const ZEPTopicGroup* topics = slave.topics();
    const auto token = slave.publicToken();
    if (!topics || !token) {
        kCourierProxyLog.info("%{public}s we don't yet have a filter for %{public}s (token %{private}s).", environment_.name(),
                              slave.description(), tokenDescription(token));
        return;
    }
    kCourierProxyLog.info("%{public}s sending filter for slave %{public}s enabledTopics %{public}s ignoredTopics %{public}s opportunisticTopics %{public}s onInterface %{public}s",
                          environment_.name(), slave.description(), topicsText(topics->hashesToEnabledTopics()),
                          topicsText(topics->hashesToIgnoredTopics()), topicsText(topics->hashesToOpportunisticTopics()),
                          proxyInterfaceName(i));
    courierConnection_->sendFilterMessage(hashesOf(topics->hashesToEnabledTopics()), hashesOf(topics->hashesToIgnoredTopics()),
                                          hashesOf(topics->hashesToOpportunisticTopics()), {}, token, i);
    ZEPTLMLogPushFilterSent(std::nullopt, connectionTypeForInterface(i), linkQualityOf(i), 4);
}

// A push for a paired device's token goes to its slave; true when it was one.
bool ZEPCourier::routePushToSlave(const common::Dictionary& m, const std::optional<common::Bytes>& token,
                                  const std::optional<common::Bytes>& baseToken, const std::vector<common::Bytes>& currentTokens,
                                  std::int64_t interface, std::uint32_t generation) {
    auto isCurrent = [&](const common::Bytes& t) { return std::find(currentTokens.begin(), currentTokens.end(), t) != currentTokens.end(); };
    if (!((baseToken && !isCurrent(*baseToken)) || (token && !isCurrent(*token)))) return false;
    const auto& routingToken = baseToken ? baseToken : token;
    auto slave = findSlaveWithToken(routingToken, interface);
    if (!slave) slave = findSlaveWithToken(routingToken);
    if (!slave) return false;
    if (slave->isConnectedOnInterface(interface)) {
        kCourierProxyLog.info("%{public}s passing this message off to the slave device %{public}s to handle.", environment_.name(),
                              slave->description());
        slave->receivedPush(m, interface, generation);
        courierConnection_->sendMessageTransportAcknowledge(interface);
    } else {
        kCourierProxyLog.info("%{public}s ignoring message to a disconnected slave %{public}s.", environment_.name(), slave->description());
    }
    notePush();
    return true;
}

// ZEPProxySlaveDelegate.

void ZEPCourier::pushTokenBecameInvalidForSlave(ZEPProxySlave& slave) {
    kCourierProxyLog.info("%{public}s pushTokenBecameInvalidForSlave %{public}s", environment_.name(), slave.description());
    forceReconnections();
}

void ZEPCourier::requestFilterForSlave(ZEPProxySlave& slave) {
    kCourierProxyLog.info("%{public}s requestFilterForSlave %{public}s", environment_.name(), slave.description());
    for (std::int64_t i : {kZEPInterfaceWWAN, kZEPInterfaceNonCellular})
        if (slave.isConnectedOnInterface(i)) sendSlaveFilter(slave, i);
}

void ZEPCourier::slaveBecameInactive(ZEPProxySlave& slave) {
    kCourierProxyLog.info("%{public}s slave %{public}s became inactive. Sending offline status if needed.", environment_.name(),
                          slave.description());
    processPendingProxyPresences();
    performIdleCheck();
}

void ZEPCourier::slaveRequestPushAckResponse(ZEPProxySlave& slave, std::int64_t response, const std::optional<common::Bytes>& messageId,
                                             const std::optional<common::Bytes>& token, std::int64_t interface, std::uint64_t generation) {
    ZEPCourierConnection& cc = *courierConnection_;
    if (!cc.isConnectedOnInterface(interface) || generation > UINT32_MAX ||
        !cc.generationMatches(static_cast<std::uint32_t>(generation), interface)) {
        kCourierProxyLog.info("%{public}s: ignoring a proxied push ack response that is no longer relevant. %{public}s", environment_.name(),
                              slave.description());
        return;
    }
    kCourierProxyLog.info("%{public}s: Sending %{public}s proxied acknowledgement message with response %ld and messageId %@",
                          environment_.name(), proxyInterfaceName(interface), static_cast<long>(response),
                          messageId ? common::Value(*messageId) : common::Value());
    cc.sendMessageAcknowledge(static_cast<std::uint8_t>(response), messageId, token, std::nullopt, interface);
}

void ZEPCourier::slaveRequestSendOutgoingMessage(ZEPProxySlave& slave, platform::push::OutgoingMessage message) {
    kCourierProxyLog.info("%{public}s: Received proxy %{public}s outgoing message %lu to send with topic '%{public}s', timeout %lu, critical %{public}s, "
                          "identifier %lu, and userInfo '%{private}@'",
                          environment_.name(), slave.description(), static_cast<unsigned long>(message.identifier),
                          message.topic.value_or("(null)"), static_cast<unsigned long>(message.timeout), message.critical ? "yes" : "no",
                          static_cast<unsigned long>(message.identifier), common::Value(message.userInfo));
    const std::string topic = message.topic.value_or("");
    const ZEPTopicGroup* topics = slave.topics();
    if (!topics || !(contains(topics->enabledTopics(), topic) || contains(topics->opportunisticTopics(), topic))) {
        kCourierProxyLog.info("%{public}s: Dropping outgoing message %lu because topic is not enabled '%{public}s'", environment_.name(),
                              static_cast<unsigned long>(message.identifier), topic);
        slave.handleResultForSendingOutgoingMessage(ZEPPushError(2, "Topic not enabled"), message);
        return;
    }
    enqueueMessage(std::move(message), slave.shared_from_this(), slave.description());
}

void ZEPCourier::slaveRequestAppTokenGenerate(ZEPProxySlave& slave, const common::Bytes& topicHash,
                                              const std::optional<common::Bytes>& baseToken, std::uint16_t appId) {
    kCourierProxyLog.info("%{public}s: Received proxy %{public}s app token generate request with topicHash %@ baseToken %{private}@ appId %u",
                          environment_.name(), slave.description(), common::Value(topicHash),
                          baseToken ? common::Value(*baseToken) : common::Value(), static_cast<unsigned>(appId));
    std::weak_ptr<ZEPProxySlave> weak = slave.shared_from_this();
    std::weak_ptr<bool> alive = alive_;
    tokenRequestQueue_.enqueueSendBlock(
        [this, topicHash, baseToken, appId](std::optional<common::Error>&) -> std::int64_t {
            const std::int64_t i = courierConnection_->preferredInterface();
            if (i == kZEPInterfaceNone) return kZEPInterfaceNone;
            courierConnection_->sendAppTokenGenerateMessage(topicHash, baseToken, appId, i);
            return i;
        },
        [this, alive, weak, topicHash, appId](const std::optional<common::Dictionary>& answer, const std::optional<common::Error>& error) {
            if (alive.expired()) return;
            auto slave = weak.lock();
            kCourierProxyLog.info("%{public}s Received response %@ and error %@ for token request for %{public}s topic %@ appId %u",
                                  environment_.name(), answer ? common::Value(*answer) : common::Value(),
                                  error ? common::Value(error->description()) : common::Value(),
                                  slave ? slave->description() : std::string("(gone)"), common::Value(topicHash), static_cast<unsigned>(appId));
            std::optional<common::Bytes> token;
            if (answer)
                if (auto it = answer->find(key::ZEPProtocolAppTokenGenerateResponseTokenKey); it != answer->end() && it->second.data())
                    token = *it->second.data();
            if (!token)
                kCourierProxyLog.fault("%{public}s Didn't receive app-specific token for %{public}s topicHash %@ appId %u!!", environment_.name(),
                                       slave ? slave->description() : std::string("(gone)"), common::Value(topicHash),
                                       static_cast<unsigned>(appId));
            if (slave) slave->handleAppTokenGenerateResponse(token, error);
        });
}

void ZEPCourier::slaveMessageTracing(ZEPProxySlave& slave, std::uint32_t status, const std::optional<std::string>& topic,
                                     const std::optional<common::Bytes>& tracingUUID, const std::optional<common::Bytes>& token) {
    kCourierProxyLog.info("%{public}s: Received proxy %{public}s message tracing with status %u topic %{public}s tracingUUID %@ token %{private}@",
                          environment_.name(), slave.description(), status, topic.value_or("(null)"),
                          tracingUUID ? common::Value(*tracingUUID) : common::Value(), token ? common::Value(*token) : common::Value());
    const std::int64_t i = courierConnection_->preferredInterface();
    if (i == kZEPInterfaceNone) {
        kCourierProxyLog.error("%{public}s trying to send message tracing ack from proxy %{public}s but we currently don't have connected interface.",
                               environment_.name(), slave.description());
        return;
    }
    courierConnection_->sendMessageTracingAck(topic.value_or(""), tracingUUID, static_cast<std::uint8_t>(status), token, i);
}

// Proxy mode: this device's traffic goes through the paired device.

bool ZEPCourier::isProxyMasterActive() const { return proxyMaster_ && proxyMaster_->isActive(); }

void ZEPCourier::enterProxyMode() {
    kCourierProxyLog.info("%{public}s is now in proxy mode.", environment_.name());
    if (!proxyMaster_) {
        proxyMaster_ = std::make_unique<ZEPProxyMaster>(environment_);
        proxyMaster_->setProxyManager(proxyManager());
        proxyMaster_->setDelegate(this);
    }
    proxyMaster_->setActive(true);
    tokenRequestQueue_.handleConnectionOpened();
    outgoingMessageQueue_.transferOwnershipOfPendingMessagesToHandler(
        [this](platform::push::OutgoingMessage message, const std::shared_ptr<ZEPOutgoingMessageOriginator>& originator) {
            proxyMaster_->sendMessage(originator, std::move(message));
        });
}

void ZEPCourier::leaveProxyMode() {
    kCourierProxyLog.info("%{public}s is no longer in proxy mode.", environment_.name());
    if (proxyMaster_) proxyMaster_->setActive(false);
    tokenRequestQueue_.handleConnectionClosedOnInterface(kZEPInterfaceProxy);
}

bool ZEPCourier::sendThroughProxyMasterIfActive(const std::shared_ptr<ZEPOutgoingMessageOriginator>& originator,
                                                platform::push::OutgoingMessage& message) {
    if (!isProxyMasterActive()) return false;
    kCourierProxyLog.info("%{public}s: sending message via proxy %{public}s", environment_.name(), proxyMaster_->guid());
    proxyMaster_->sendMessage(originator, std::move(message));
    return true;
}

void ZEPCourier::sendTopicsToProxyMaster(const TopicHashMap& enabled, const TopicHashMap& ignored, const TopicHashMap& opportunistic) {
    if (!isProxyMasterActive()) return;
    auto names = [](const TopicHashMap& map) {
        std::vector<std::string> out;
        for (const auto& [hash, topic] : map) out.push_back(topic);
        return out;
    };
    proxyMaster_->setEnabledTopics(names(enabled), names(ignored), names(opportunistic));
}

// ZEPProxyMasterDelegate.

ZEPLoginMaterial ZEPCourier::proxyMasterGenerateCert(std::optional<std::uint64_t> serverTime) {
    refreshCertNonceAndSignatureWithServerTime(serverTime);
    return ZEPLoginMaterial{certificate_, nonce_, signature_};
}

std::optional<common::Bytes> ZEPCourier::proxyMasterPublicToken() { return publicToken(); }

void ZEPCourier::proxyMasterReceivedPushToken(const common::Bytes& token) {
    kCourierProxyLog.info("%{public}s: Received public token from master device '%{private}@'", environment_.name(), common::Value(token));
    const bool changed = token != publicToken();
    setPublicToken(token, true);
    // Nothing reached the paired device while this device had no token: the topics go now.
    if (changed) proxyMasterRequestFilter();
}

void ZEPCourier::proxyMasterReceivedMessageSize(std::optional<std::uint64_t> messageSize, std::optional<std::uint64_t> largeMessageSize) {
    if (messageSize && *messageSize > 0) setMessageSize(*messageSize);
    if (largeMessageSize && *largeMessageSize > 0) setLargeMessageSize(*largeMessageSize);
}

void ZEPCourier::proxyMasterRequestFilter() {
    kCourierProxyLog.info("%{public}s proxyMaster has requested a filter", environment_.name());
    sendFilterMessageOnInterface(kZEPInterfaceNone, topicManagers_[0].get(), false);
    ZEPTLMLogPushFilterSent(std::nullopt, connectionTypeForInterface(kZEPInterfaceWWAN), linkQualityOf(kZEPInterfaceWWAN), 1);
}

void ZEPCourier::proxyMasterReceivedPush(const common::Dictionary& push, std::int64_t interface, std::uint64_t generation) {
    handleMessageMessage(push, interface, static_cast<std::uint32_t>(generation), true);
}

void ZEPCourier::proxyMasterReceivedAppTokenGenerateResponse(const std::optional<common::Bytes>& token,
                                                             const std::optional<common::Error>& error) {
    std::optional<common::Dictionary> answer;
    if (token) answer = common::Dictionary{{std::string(key::ZEPProtocolAppTokenGenerateResponseTokenKey), *token}};
    std::optional<common::Error> failure;
    if (error) failure = ZEPPushError(error->code(), "Received proxied response");
    tokenRequestQueue_.handleResponseForPendingItem(answer, failure, kZEPInterfaceProxy);
}

void ZEPCourier::proxyMasterIsConnectedChanged(bool connected) {
    kCourierProxyLog.info("%{public}s proxyMaster changed isConnected %{public}s", environment_.name(), connected ? "YES" : "NO");
    adjustIsConnectedToService();
}

}  // namespace zepd
