#include "daemons/zepd/proxy/ZEPProxyMaster.h"

#include "common/value/Value.h"
#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "platform/device/Device.h"

namespace zepd {

namespace {

const common::Log kProxyMasterLog{"com.tamsor.zepd", "proxy"};

const char* masterYesNo(bool value) { return value ? "YES" : "NO"; }

std::string listText(const std::vector<std::string>& names) {
    common::Array array;
    for (const auto& name : names) array.emplace_back(name);
    return common::Value(array).description();
}

std::string optionalText(const std::optional<std::uint64_t>& value) { return value ? std::to_string(*value) : std::string("(null)"); }

// The device's model, as the system reports its machine name.
std::optional<std::string> hardwareModel() {
    auto model = platform::device::Device::shared().property("ProductType");
    if (model && model->string()) return *model->string();
    return std::nullopt;
}

}  // namespace

ZEPProxyMaster::ZEPProxyMaster(const ZEPEnvironment& environment)
    : environment_(environment), guid_(common::Uuid::random().string()) {}

ZEPProxyMaster::~ZEPProxyMaster() {
    if (proxyManager_) proxyManager_->removeListener(this, environmentName());
}

const std::string& ZEPProxyMaster::environmentName() const { return environment_.name(); }

std::string ZEPProxyMaster::description() const { return "ZEPProxyMaster " + environmentName(); }

void ZEPProxyMaster::setProxyManager(ZEPWYNProxyManager* manager) {
    if (manager == proxyManager_) return;
    if (proxyManager_) proxyManager_->removeListener(this, environmentName());
    proxyManager_ = manager;
    if (proxyManager_) proxyManager_->setListener(this, environmentName());
}

void ZEPProxyMaster::setActive(bool active) {
    kProxyMasterLog.info("%{public}s setActive: %{public}s", description(), masterYesNo(active));
    if (active == active_) return;
    active_ = active;
    if (active_) {
        kProxyMasterLog.info("%{public}s we're now active, sending active message? %{public}s", description(),
                             masterYesNo(nearby()));
        sendPresenceMessage();
        return;
    }
    sendInactiveMessage();
    failAllPendingMessages();
}

void ZEPProxyMaster::sendPresenceMessage() {
    presenceRetryDelay_ = std::chrono::seconds(0);
    sendPresenceMessageWithServerTime(std::nullopt);
}

void ZEPProxyMaster::sendPresenceMessageWithServerTime(std::optional<std::uint64_t> serverTime) {
    kProxyMasterLog.info("%{public}s _sendPresenceMessageWithServerTime %{public}s, isNearby? %{public}s", description(),
                         serverTime ? std::to_string(*serverTime) : std::string("(null)"), masterYesNo(nearby()));
    if (!active_ || !nearby() || !delegate_) return;
    const ZEPLoginMaterial material = delegate_->proxyMasterGenerateCert(serverTime);
    proxyManager_->sendPresence(environmentName(), guid_, delegate_->proxyMasterPublicToken(), hardwareModel(), material.certificate,
                                material.nonce, material.signature);
    delegate_->proxyMasterRequestFilter();
}

void ZEPProxyMaster::sendInactiveMessage() {
    kProxyMasterLog.info("%{public}s sendInactiveMessage, isNearby? %{public}s", description(), masterYesNo(nearby()));
    if (nearby()) proxyManager_->sendInactive(environmentName(), guid_);
}

void ZEPProxyMaster::setEnabledTopics(const std::vector<std::string>& enabled, const std::vector<std::string>& ignored,
                                      const std::vector<std::string>& opportunistic) {
    if (!active_ || !proxyManager_) return;
    kProxyMasterLog.info("%{public}s sending filter to master device for enabled %{public}s ignored %{public}s opportunistic %{public}s",
                         description(), listText(enabled), listText(ignored), listText(opportunistic));
    proxyManager_->sendFilter(environmentName(), guid_, enabled, ignored, opportunistic);
}

void ZEPProxyMaster::sendMessage(const std::shared_ptr<ZEPOutgoingMessageOriginator>& originator, platform::push::OutgoingMessage message) {
    if (!originator || !proxyManager_) return;
    const std::string messageGUID = message.guid.value_or(common::Uuid::random().string());
    kProxyMasterLog.info("%{public}s sendingMessage with messageGUID %{public}s", description(), messageGUID);
    message.guid = messageGUID;
    outgoingMessages_[messageGUID] = Pending{originator, message};
    std::weak_ptr<bool> alive = alive_;
    proxyManager_->sendMessage(message, guid_, environmentName(),
                               [this, alive, messageGUID](const platform::push::OutgoingMessage&, const common::Error& failure) {
                                   if (!alive.expired()) finishMessage(messageGUID, failure);
                               });
}

void ZEPProxyMaster::sendAppTokenGenerate(const common::Bytes& topicHash, const std::optional<common::Bytes>& baseToken,
                                          std::uint16_t appId) {
    if (proxyManager_) proxyManager_->sendAppTokenGenerate(topicHash, baseToken, appId, guid_, environmentName());
}

void ZEPProxyMaster::sendResponse(std::int64_t response, const std::optional<common::Bytes>& messageId,
                                  const std::optional<common::Bytes>& token, std::int64_t interface, std::uint64_t generation) {
    if (proxyManager_) proxyManager_->sendResponse(response, messageId, token, interface, generation, guid_, environmentName());
}

void ZEPProxyMaster::sendMessageTracingAck(std::uint32_t status, const std::optional<std::string>& topic,
                                           const std::optional<common::Bytes>& tracingUUID, const std::optional<common::Bytes>& token) {
    kProxyMasterLog.info("%{public}s send message tracing ack to master device with status %u topic %{public}s tracingUUID %@", description(),
                         status, topic.value_or("(null)"), tracingUUID ? common::Value(*tracingUUID) : common::Value());
    if (proxyManager_) proxyManager_->sendMessageTracingStatus(status, topic, tracingUUID, token, guid_, environmentName());
}

void ZEPProxyMaster::setIsConnected(bool connected) {
    kProxyMasterLog.info("%{public}s setIsConnected: %{public}s", description(), masterYesNo(connected));
    if (connected == isConnected_) return;
    isConnected_ = connected;
    if (delegate_) delegate_->proxyMasterIsConnectedChanged(connected);
}

void ZEPProxyMaster::finishMessage(const std::string& messageGUID, const common::Error& result) {
    auto entry = outgoingMessages_.extract(messageGUID);
    if (!entry) return;
    if (auto originator = entry.mapped().originator.lock())
        originator->handleResultForSendingOutgoingMessage(result.code() == 0 ? std::nullopt : std::optional<common::Error>(result),
                                                          entry.mapped().message);
}

void ZEPProxyMaster::failAllPendingMessages() {
    kProxyMasterLog.info("%{public}s _failAllPendingMessages: %lu", description(),
                         static_cast<unsigned long>(outgoingMessages_.size()));
    auto pending = std::move(outgoingMessages_);
    outgoingMessages_.clear();
    const common::Error died = ZEPPushError(5, "Proxy connection died");
    for (auto& [messageGUID, entry] : pending)
        if (auto originator = entry.originator.lock()) originator->handleResultForSendingOutgoingMessage(died, entry.message);
    if (proxyManager_) proxyManager_->removeAllPendingZEPMessages();
}

bool ZEPProxyMaster::isMine(const std::string& guid, const std::string& environmentName) const {
    return guid == guid_ && environmentName == this->environmentName();
}

bool ZEPProxyMaster::isMineLogged(const char* operation, const std::string& guid, const std::string& environmentName) const {
    kProxyMasterLog.info("%{public}s %{public}s guid %{public}s myGuid %{public}s  envName %{public}s  myEnvName %{public}s", description(),
                         operation, guid, guid_, environmentName, this->environmentName());
    return isMine(guid, environmentName);
}

void ZEPProxyMaster::proxyManagerIsNearbyChanged(ZEPWYNProxyManager&, bool nearby) {
    kProxyMasterLog.info("%{public}s isNearbyChanged %{public}s", description(), masterYesNo(nearby));
    sendPresenceMessage();
    if (nearby) return;
    failAllPendingMessages();
    setIsConnected(false);
}

void ZEPProxyMaster::proxyManagerReceivedDaemonAliveNotification(ZEPWYNProxyManager&) {
    kProxyMasterLog.info("%{public}s proxyManagerReceivedDaemonAliveNotification", description());
    sendPresenceMessage();
}

void ZEPProxyMaster::proxyManagerIncomingPushToken(ZEPWYNProxyManager&, const common::Bytes& token, const std::string& guid,
                                                   const std::string& environmentName) {
    if (!isMineLogged("incomingPushToken", guid, environmentName)) return;
    kProxyMasterLog.info("%{public}s received push token %{private}@", description(), common::Value(token));
    if (delegate_) delegate_->proxyMasterReceivedPushToken(token);
}

void ZEPProxyMaster::proxyManagerIncomingMessageSize(ZEPWYNProxyManager&, std::optional<std::uint64_t> messageSize,
                                                     std::optional<std::uint64_t> largeMessageSize, const std::string& guid,
                                                     const std::string& environmentName) {
    kProxyMasterLog.info("%{public}s incomingMessageSize %{public}s largeMessageSize %{public}s guid %{public}s myGuid %{public}s  envName %{public}s  myEnvName %{public}s",
                         description(), optionalText(messageSize), optionalText(largeMessageSize), guid, guid_, environmentName,
                         this->environmentName());
    presenceRetryDelay_ = std::chrono::seconds(0);
    if (!isMine(guid, environmentName)) return;
    kProxyMasterLog.info("%{public}s received sizes %{public}s %{public}s", description(), optionalText(messageSize),
                         optionalText(largeMessageSize));
    if (delegate_) delegate_->proxyMasterReceivedMessageSize(messageSize, largeMessageSize);
}

void ZEPProxyMaster::proxyManagerReceivedPush(ZEPWYNProxyManager&, const common::Dictionary& push, std::int64_t interface,
                                              std::uint64_t generation, const std::string& guid, const std::string& environmentName) {
    if (!isMineLogged("receivedPush", guid, environmentName)) return;
    kProxyMasterLog.info("%{public}s received push %{private}@", description(), common::Value(push));
    if (delegate_) delegate_->proxyMasterReceivedPush(push, interface, generation);
}

void ZEPProxyMaster::proxyManagerReversePushResponse(ZEPWYNProxyManager&, std::int64_t response, const std::string& messageGUID,
                                                     std::uint64_t, const std::string& guid, const std::string& environmentName) {
    if (!isMineLogged("reversePushResponse", guid, environmentName)) return;
    if (!outgoingMessages_.contains(messageGUID)) return;
    finishMessage(messageGUID, ZEPPushError(response, "Received proxied push response"));
    if (response == 2) {
        kProxyMasterLog.info("%{public}s reverse push response was Invalid -- make sure the master device has asserted our presence.",
                             description());
        sendPresenceMessage();
    }
}

// Each report schedules one retry: after 2 s, then twice as long each time; once the delay would
// pass 600 s no more are scheduled. A message-size message (the presence went through) or a fresh
// presence starts again at 2 s.
void ZEPProxyMaster::proxyManagerExpiredNonce(ZEPWYNProxyManager&, std::optional<std::uint64_t> serverTime, const std::string& guid,
                                              const std::string& environmentName) {
    kProxyMasterLog.info("%{public}s expiredNonceWithServerTime guid %{public}s myGuid %{public}s  envName %{public}s  myEnvName %{public}s  serverTime %{public}s  delayTime %llu",
                         description(), guid, guid_, environmentName, this->environmentName(), optionalText(serverTime),
                         static_cast<unsigned long long>(presenceRetryDelay_.count()));
    if (!isMine(guid, environmentName)) return;
    if (presenceRetryDelay_ > kMaxPresenceRetryDelay) return;
    presenceRetryDelay_ = presenceRetryDelay_.count() == 0 ? kFirstPresenceRetryDelay : presenceRetryDelay_ * 2;
    if (presenceRetryDelay_ > kMaxPresenceRetryDelay) return;
    std::weak_ptr<bool> alive = alive_;
    platform::Queue::main().after(presenceRetryDelay_, [this, alive, serverTime] {
        if (!alive.expired()) sendPresenceMessageWithServerTime(serverTime);
    });
}

void ZEPProxyMaster::proxyManagerAppTokenGenerateResponse(ZEPWYNProxyManager&, const std::optional<common::Bytes>& token,
                                                          std::optional<std::int64_t> errorCode, const std::string& guid,
                                                          const std::string& environmentName) {
    if (!isMineLogged("appTokenGenerate response", guid, environmentName)) return;
    kProxyMasterLog.info("%{public}s received appTokenGenerateResponse %{private}@ errorCode %{public}s", description(),
                         token ? common::Value(*token) : common::Value(),
                         errorCode ? std::to_string(*errorCode) : std::string("(null)"));
    std::optional<common::Error> error;
    if (errorCode) error = ZEPPushError(*errorCode, "Proxied per-app token request failed");
    if (delegate_) delegate_->proxyMasterReceivedAppTokenGenerateResponse(token, error);
}

void ZEPProxyMaster::proxyManagerIsConnected(ZEPWYNProxyManager&, bool connected, const std::string& guid,
                                             const std::string& environmentName) {
    kProxyMasterLog.info("%{public}s connectedStatus change guid %{public}s myGuid %{public}s envName %{public}s  myEnvName %{public}s", description(),
                         guid, guid_, environmentName, this->environmentName());
    if (!isMine(guid, environmentName)) return;
    kProxyMasterLog.info("%{public}s received connectedStatus, isConnected %{public}s", description(), masterYesNo(connected));
    setIsConnected(connected);
}

}  // namespace zepd
