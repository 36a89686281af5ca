#include "daemons/zepd/proxy/ZEPWYNProxyManager.h"

#include <algorithm>

#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/metrics/ZEPMetricLogging.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceModels.h"
#include "platform/network/PersistentInterface.h"

namespace zepd {

namespace {

const common::Log kProxyManagerLog{"com.tamsor.zepd", "proxy"};

constexpr std::int64_t kProxySendPriority = 300;
constexpr auto kWiFiAssertionDelay = std::chrono::seconds(10);

const char* proxyYesNo(bool value) { return value ? "YES" : "NO"; }

platform::Queue sendQueue() {
    static const platform::Queue queue = platform::Queue::serial("ZEP-WYNSendQueue");
    return queue;
}

common::Dictionary message(ZEPProxyCommand command) { return {{"c", common::Value::int64(static_cast<std::int64_t>(command))}}; }

common::Dictionary message(ZEPProxyCommand command, const std::string& guid, const std::string& environmentName) {
    common::Dictionary m = message(command);
    m["pG"] = guid;
    m["e"] = environmentName;
    return m;
}

common::Array stringArray(const std::vector<std::string>& strings) {
    common::Array array;
    for (const auto& s : strings) array.emplace_back(s);
    return array;
}

// Typed reads of a received message: a key of another type counts as malformed.
class Fields {
public:
    explicit Fields(const common::Dictionary& d) : d_(d) {}
    bool malformed() const { return malformed_; }

    const std::string* string(const char* key, bool required = false) { return typed(key, required, &common::Value::string); }
    const common::Bytes* data(const char* key, bool required = false) { return typed(key, required, &common::Value::data); }
    const common::Dictionary* dictionary(const char* key, bool required = false) {
        return typed(key, required, &common::Value::dictionary);
    }
    std::optional<common::Bytes> optionalData(const char* key) {
        const common::Bytes* b = data(key);
        return b ? std::optional<common::Bytes>(*b) : std::nullopt;
    }
    std::optional<std::int64_t> integer(const char* key, bool required = false) {
        const common::Value* v = find(key, required);
        if (!v) return std::nullopt;
        auto i = v->isInteger() ? v->asInt64() : std::nullopt;
        if (!i) malformed_ = true;
        return i;
    }
    std::optional<std::uint64_t> unsignedInteger(const char* key, std::uint64_t max, bool required = false) {
        const common::Value* v = find(key, required);
        if (!v) return std::nullopt;
        auto u = v->isInteger() ? v->asUInt64() : std::nullopt;
        if (!u || *u > max) {
            malformed_ = true;
            return std::nullopt;
        }
        return u;
    }
    std::optional<bool> boolean(const char* key, bool required = false) {
        const common::Value* v = find(key, required);
        if (!v) return std::nullopt;
        if (!v->isBool()) malformed_ = true;
        return v->asBool();
    }
    // A missing list is empty; every entry must be a string.
    std::vector<std::string> strings(const char* key) {
        std::vector<std::string> out;
        const common::Array* array = typed(key, false, &common::Value::array);
        if (!array) return out;
        for (const auto& v : *array) {
            if (const std::string* s = v.string()) out.push_back(*s);
            else malformed_ = true;
        }
        return out;
    }

private:
    const common::Value* find(const char* key, bool required) {
        auto it = d_.find(key);
        if (it == d_.end() || it->second.isNull()) {
            if (required) malformed_ = true;
            return nullptr;
        }
        return &it->second;
    }
    template <class T>
    const T* typed(const char* key, bool required, const T* (common::Value::*get)() const) {
        const common::Value* v = find(key, required);
        if (!v) return nullptr;
        const T* t = (v->*get)();
        if (!t) malformed_ = true;
        return t;
    }

    const common::Dictionary& d_;
    bool malformed_ = false;
};

}  // namespace

ZEPWYNProxyManager::ZEPWYNProxyManager(ZEPWYNServiceMaker makeService) {
    if (!makeService) makeService = [](const std::string& channel) { return ZEPMakePairedDeviceService(channel); };
    checkWiFiAssertion();
    std::weak_ptr<bool> alive = alive_;
    platform::Queue::global().async([this, alive, makeService = std::move(makeService)] {
        std::shared_ptr<ZEPWYNService> service = makeService(std::string(kZEPPushProxyChannel));
        std::vector<ZEPWYNDevice> devices;
        if (service) devices = service->devices();
        platform::Queue::main().async([this, alive, service = std::move(service), devices = std::move(devices)]() mutable {
            if (alive.expired()) return;
            serviceCreated(std::move(service), std::move(devices));
        });
    });
}

ZEPWYNProxyManager::~ZEPWYNProxyManager() {
    alive_.reset();
    if (wiFiAssertionTimer_) wiFiAssertionTimer_.cancel();
    if (assertingWiFi_) {
        platform::network::enableWiFiAutoAssociation(false, this);
        platform::network::enableWakeOnWiFi(false, this);
    }
    if (service_) (void)service_->setDelegate(nullptr, platform::Queue::main());
}

void ZEPWYNProxyManager::serviceCreated(std::shared_ptr<ZEPWYNService> service, std::vector<ZEPWYNDevice> devices) {
    if (!service) {
        kProxyManagerLog.error("ZEPWYNProxyManager: cannot create the service for %{public}s", std::string(kZEPPushProxyChannel));
        return;
    }
    if (auto attached = service->setDelegate(this, platform::Queue::main()); !attached) {
        kProxyManagerLog.error("ZEPWYNProxyManager: cannot attach to %{public}s: %@", std::string(kZEPPushProxyChannel), attached.error());
        return;
    }
    phoneSide_ = service->isPhoneSide();
    service_ = std::move(service);
    kProxyManagerLog.info("ZEPWYNProxyManager created WYNService %{public}s", std::string(kZEPPushProxyChannel));
    noteActiveDevice(devices);
    checkNearbyDevices(devices);
}

void ZEPWYNProxyManager::setListener(ZEPWYNProxyManagerListener* listener, const std::string& environmentName) {
    if (listener) environmentToListener_[environmentName] = listener;
}

void ZEPWYNProxyManager::removeListener(ZEPWYNProxyManagerListener* listener, const std::string& environmentName) {
    auto found = environmentToListener_.find(environmentName);
    if (found != environmentToListener_.end() && found->second == listener) environmentToListener_.erase(found);
}

bool ZEPWYNProxyManager::canUseProxy() const {
    // The phone carries the proxy; only the wrist uses it.
    const bool canUse = nearby_ && !phoneSide_;
    kProxyManagerLog.info("ZEPWYNProxyManager canUseProxy? %{public}s deviceConfiguration %{public}s  isNearby %{public}s", proxyYesNo(canUse),
                          phoneSide_ ? "phone" : "wrist", proxyYesNo(nearby_));
    return canUse;
}

std::size_t ZEPWYNProxyManager::pendingZEPMessageCount() const {
    return static_cast<std::size_t>(std::count_if(zepOutgoingMessageMap_.begin(), zepOutgoingMessageMap_.end(),
                                                  [](const auto& entry) { return entry.second.has_value(); }));
}

bool ZEPWYNProxyManager::shouldAssertWiFi() {
    static const bool answer = [] {
        const auto type = platform::device::Device::shared().property("ProductType");
        const std::string model = type && type->string() ? *type->string() : std::string();
        const auto& exempt = platform::device::models::kWithoutPairedWiFiAssertion;
        return std::find(exempt.begin(), exempt.end(), model) == exempt.end();
    }();
    return answer;
}

// Sending.

void ZEPWYNProxyManager::sendPresence(const std::string& environmentName, const std::string& guid,
                                      const std::optional<common::Bytes>& token, const std::optional<std::string>& hwVersion,
                                      const std::optional<common::Bytes>& certificate, const std::optional<common::Bytes>& nonce,
                                      const std::optional<common::Bytes>& signature) {
    kProxyManagerLog.info("ZEPWYNProxyManager asked to send presence with environment %{public}s and guid %{public}s",
                          environmentName, guid);
    common::Dictionary m = message(ZEPProxyCommand::Presence, guid, environmentName);
    if (certificate) m["ce"] = *certificate;
    if (nonce) m["no"] = *nonce;
    if (signature) m["si"] = *signature;
    if (hwVersion) m["hw"] = *hwVersion;
    if (token) m["t"] = *token;
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendPushToken(const common::Bytes& token, const std::string& guid, const std::string& environmentName) {
    kProxyManagerLog.info("ZEPWYNProxyManager asked to send push token %{private}s with environment %{public}s and guid %{public}s",
                          common::Value(token).description(), environmentName, guid);
    common::Dictionary m = message(ZEPProxyCommand::PushToken, guid, environmentName);
    m["t"] = token;
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendFilter(const std::string& environmentName, const std::string& guid,
                                    const std::vector<std::string>& enabled, const std::vector<std::string>& ignored,
                                    const std::vector<std::string>& opportunistic) {
    kProxyManagerLog.info("ZEPWYNProxyManager asked to send filter with environment %{public}s and guid %{public}s", environmentName, guid);
    common::Dictionary m = message(ZEPProxyCommand::Filter, guid, environmentName);
    m["eT"] = stringArray(enabled);
    m["iT"] = stringArray(ignored);
    m["oT"] = stringArray(opportunistic);
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendInactive(const std::string& environmentName, const std::string& guid) {
    kProxyManagerLog.info("ZEPWYNProxyManager asked to send inactive with environment %{public}s and guid %{public}s", environmentName, guid);
    sendProxyMessage(message(ZEPProxyCommand::Inactive, guid, environmentName));
}

void ZEPWYNProxyManager::sendReceivedPush(const common::Dictionary& push, std::int64_t interface, std::uint64_t generation,
                                          const std::string& guid, const std::string& environmentName) {
    kProxyManagerLog.info("ZEPWYNProxyManager asked to send received push with environment %{public}s and guid %{public}s",
                          environmentName, guid);
    common::Dictionary m = message(ZEPProxyCommand::ReceivedPush, guid, environmentName);
    m["p"] = push;
    m["i"] = common::Value::int64(interface);
    m["g"] = common::Value::uint64(generation);
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendResponse(std::int64_t response, const std::optional<common::Bytes>& messageId,
                                      const std::optional<common::Bytes>& token, std::int64_t interface, std::uint64_t generation,
                                      const std::string& guid, const std::string& environmentName) {
    kProxyManagerLog.info("ZEPWYNProxyManager asked to send push ack response %lld with environment %{public}s and guid %{public}s",
                          static_cast<long long>(response), environmentName, guid);
    common::Dictionary m = message(ZEPProxyCommand::PushAckResponse, guid, environmentName);
    m["r"] = common::Value::int64(response);
    if (messageId) m["mI"] = *messageId;
    if (token) m["t"] = *token;
    m["i"] = common::Value::int64(interface);
    m["g"] = common::Value::uint64(generation);
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendMessage(const platform::push::OutgoingMessage& outgoing, const std::string& guid,
                                     const std::string& environmentName, ZEPProxySendFailureHandler onFailure) {
    kProxyManagerLog.info("ZEPWYNProxyManager asked to send message %llu with environment %{public}s and guid %{public}s",
                          static_cast<unsigned long long>(outgoing.identifier), environmentName, guid);
    common::Dictionary m = message(ZEPProxyCommand::ReversePush, guid, environmentName);
    m["rP"] = outgoing.dictionaryRepresentation();
    sendProxyMessage(m, outgoing, std::move(onFailure));
}

void ZEPWYNProxyManager::sendReversePushResponse(std::int64_t response, const std::string& messageGUID, std::uint64_t messageId,
                                                 const std::string& guid, const std::string& environmentName) {
    kProxyManagerLog.info("ZEPWYNProxyManager asked to send reverse push response %lld for %{public}s with environment %{public}s and guid %{public}s",
                          static_cast<long long>(response), messageGUID, environmentName, guid);
    common::Dictionary m = message(ZEPProxyCommand::ReversePushResponse, guid, environmentName);
    m["r"] = common::Value::int64(response);
    m["mI"] = common::Value::uint64(messageId);
    m["mG"] = messageGUID;
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendExpiredNonce(std::optional<std::uint64_t> serverTime, const std::string& guid,
                                          const std::string& environmentName) {
    kProxyManagerLog.info("ZEPWYNProxyManager asked to send expired nonce with environment %{public}s and guid %{public}s",
                          environmentName, guid);
    common::Dictionary m = message(ZEPProxyCommand::ExpiredNonce, guid, environmentName);
    if (serverTime) m["st"] = common::Value::uint64(*serverTime);
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendMessageSize(std::uint64_t size, const std::string& guid, const std::string& environmentName) {
    common::Dictionary m = message(ZEPProxyCommand::MessageSize, guid, environmentName);
    m["mS"] = common::Value::uint64(size);
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendLargeMessageSize(std::uint64_t size, const std::string& guid, const std::string& environmentName) {
    common::Dictionary m = message(ZEPProxyCommand::MessageSize, guid, environmentName);
    m["lS"] = common::Value::uint64(size);
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendAppTokenGenerate(const common::Bytes& topicHash, const std::optional<common::Bytes>& baseToken,
                                              std::uint16_t appId, const std::string& guid, const std::string& environmentName) {
    if (topicHash.size() < 20) {
        kProxyManagerLog.error("ZEPWYNProxyManager not sending an app token request with a %zu-byte topic hash", topicHash.size());
        return;
    }
    kProxyManagerLog.info("ZEPWYNProxyManager asked to send app token request with environment %{public}s and guid %{public}s",
                          environmentName, guid);
    common::Dictionary m = message(ZEPProxyCommand::AppTokenGenerate, guid, environmentName);
    m["tH"] = topicHash;
    if (baseToken) m["t"] = *baseToken;
    m["a"] = common::Value::uint16(appId);
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendAppTokenGenerateResponse(const std::optional<common::Bytes>& token,
                                                      const std::optional<common::Error>& error, const std::string& guid,
                                                      const std::string& environmentName) {
    common::Dictionary m = message(ZEPProxyCommand::AppTokenGenerateResponse, guid, environmentName);
    if (token) m["r"] = *token;
    if (error) m["er"] = common::Value::int64(error->code());
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendProxyIsConnected(bool connected, const std::string& guid, const std::string& environmentName) {
    common::Dictionary m = message(ZEPProxyCommand::IsConnected, guid, environmentName);
    m["cS"] = connected;
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendMessageTracingStatus(std::uint32_t status, const std::optional<std::string>& topic,
                                                  const std::optional<common::Bytes>& tracingUUID,
                                                  const std::optional<common::Bytes>& token, const std::string& guid,
                                                  const std::string& environmentName) {
    common::Dictionary m = message(ZEPProxyCommand::MessageTracing, guid, environmentName);
    m["r"] = common::Value::uint32(status);
    if (topic) m["tS"] = *topic;
    if (tracingUUID) m["u"] = *tracingUUID;
    if (token) m["t"] = *token;
    sendProxyMessage(m);
}

void ZEPWYNProxyManager::sendProxyMessage(const common::Dictionary& m) { sendProxyMessage(m, std::nullopt); }

void ZEPWYNProxyManager::sendProxyMessage(const common::Dictionary& m, const std::optional<platform::push::OutgoingMessage>& zepMessage,
                                          ZEPProxySendFailureHandler onFailure) {
    auto data = common::plist::writeBinary(common::Value(m));
    if (!data) {
        kProxyManagerLog.error("ZEPWYNProxyManager got nil data when encoding message %{private}s", common::Value(m).description());
        return;
    }
    const std::int64_t command = m.at("c").asInt64().value_or(0);
    std::optional<PendingZEPMessage> pending;
    if (zepMessage) pending = PendingZEPMessage{*zepMessage, std::move(onFailure)};
    std::weak_ptr<bool> alive = alive_;
    ++sendsInFlight_;
    sendQueue().async([this, alive, service = service_, data = std::move(*data), command, pending = std::move(pending)]() mutable {
        // Every send comes back to main, taken or not, so that the count of sends in flight holds.
        auto settle = [&](std::optional<std::string> identifier) {
            platform::Queue::main().async([this, alive, identifier = std::move(identifier), command, pending = std::move(pending)]() mutable {
                if (!alive.expired()) sendSettled(identifier, command, std::move(pending));
            });
        };
        if (!service) {
            kProxyManagerLog.error("Couldn't find recipient WYNDevice when asked to send -- dropping message.");
            return settle(std::nullopt);
        }
        const auto devices = service->devices();
        if (std::none_of(devices.begin(), devices.end(), [](const ZEPWYNDevice& d) { return d.isActive; })) {
            kProxyManagerLog.error("Couldn't find recipient WYNDevice when asked to send -- dropping message.");
            return settle(std::nullopt);
        }
        common::Dictionary options;
        if (auto name = service->optionName(ZEPWYNSendOption::LocalDelivery)) options[*name] = true;
        if (auto name = service->optionName(ZEPWYNSendOption::FireAndForget)) options[*name] = true;
        if (auto name = service->optionName(ZEPWYNSendOption::EnforceRemoteTimeouts)) options[*name] = false;
        auto sent = service->sendData(data, service->defaultPairedDevice(), kProxySendPriority, options);
        kProxyManagerLog.info("ZEPWYNProxyManager sent data success %{public}s with identifier %{public}s  error %@ on service %{public}s",
                              proxyYesNo(sent.has_value()), sent ? *sent : std::string("(null)"),
                              sent ? common::Error() : sent.error(), std::string(kZEPPushProxyChannel));
        settle(sent ? std::optional<std::string>(*sent) : std::nullopt);
    });
    const std::optional<std::string> topic = zepMessage ? zepMessage->topic : std::nullopt;
    ZEPTLMLogPushProxyManagerSend(std::nullopt, static_cast<std::int32_t>(command), topic, nearby_);
}

void ZEPWYNProxyManager::sendSettled(const std::optional<std::string>& identifier, std::int64_t command,
                                     std::optional<PendingZEPMessage> pending) {
    --sendsInFlight_;
    if (identifier) sendAccepted(*identifier, command, std::move(pending));
    // An outcome can only be claimed by a send still on its way back from the send queue; the
    // rest (sends of other clients of the channel, or of sends already settled) go.
    if (sendsInFlight_ == 0) earlyOutcomes_.clear();
}

void ZEPWYNProxyManager::sendAccepted(const std::string& identifier, std::int64_t command, std::optional<PendingZEPMessage> pending) {
    if (command == static_cast<std::int64_t>(ZEPProxyCommand::DaemonAlive)) recentDaemonAliveGuid_ = identifier;
    if (pending)
        kProxyManagerLog.info("ZEPWYNProxyManager mapping guid %{public}s with %{public}s", identifier, pending->message.description());
    if (auto early = earlyOutcomes_.extract(identifier)) {
        finishSend(identifier, early.mapped(), std::move(pending));
        return;
    }
    zepOutgoingMessageMap_[identifier] = std::move(pending);
}

void ZEPWYNProxyManager::serviceDidSend(const std::string& identifier, bool success, const std::optional<common::Error>& error) {
    kProxyManagerLog.info("ZEPWYNProxyManager service %{public}s account %{public}s identifier %{public}s didSendWithSuccess %{public}s error %@",
                          std::string(kZEPPushProxyChannel), "local", identifier, proxyYesNo(success), error.value_or(common::Error()));
    auto entry = zepOutgoingMessageMap_.extract(identifier);
    if (!entry) {
        if (sendsInFlight_ > 0) earlyOutcomes_[identifier] = Outcome{success, error};
        return;
    }
    finishSend(identifier, Outcome{success, error}, std::move(entry.mapped()));
}

void ZEPWYNProxyManager::finishSend(const std::string& identifier, const Outcome& outcome, std::optional<PendingZEPMessage> pending) {
    if (!outcome.success && nearby_ && recentDaemonAliveGuid_ == identifier) {
        kProxyManagerLog.info("ZEPWYNProxyManager previous daemonAlive failed, resending one now");
        sendDaemonAliveMessage();
    }
    if (!pending || outcome.success) return;
    const std::string reason = outcome.error ? outcome.error->description() : std::string("(null)");
    const common::Error failure = ZEPPushError(4, "WYN message sent failed with error " + reason);
    if (pending->onFailure) pending->onFailure(pending->message, failure);
}

void ZEPWYNProxyManager::removeAllPendingZEPMessages() {
    kProxyManagerLog.info("ZEPWYNProxyManager removed all pending messages in ZEPOutgoingMessageMap %zu", pendingZEPMessageCount());
    // The sends stay known so that their outcomes are still absorbed; nobody hears them.
    for (auto& [identifier, pending] : zepOutgoingMessageMap_) pending.reset();
}

void ZEPWYNProxyManager::sendDaemonAliveMessage() {
    kProxyManagerLog.info("ZEPWYNProxyManager sending daemonAliveMessage - we need fresh presences");
    sendProxyMessage(message(ZEPProxyCommand::DaemonAlive));
}

// Receiving.

void ZEPWYNProxyManager::serviceIncomingData(const common::Bytes& data, const std::string& fromID) {
    kProxyManagerLog.info("ZEPWYNProxyManager service %{public}s account %{public}s incomingData %zu bytes fromID %{public}s",
                          std::string(kZEPPushProxyChannel), "local", data.size(), fromID);
    if (!activeDeviceID_ || fromID != *activeDeviceID_) {
        kProxyManagerLog.error("ZEPWYNProxyManager dropping data from %{public}s, which is not the active paired device", fromID);
        return;
    }
    common::Dictionary received;
    auto decoded = common::plist::read(data);
    if (decoded && decoded->isDictionary()) received = *decoded->dictionary();
    else kProxyManagerLog.error("ZEPWYNProxyManager %{public}s received invalid object via WYN!", "ZEPWYNProxyManager");
    const common::Value* c = common::Value(received).find("c");
    const std::int64_t command = c && c->isInteger() ? c->asInt64().value_or(0) : 0;
    deliver(received, command);
    ZEPTLMLogPushProxyManagerReceive(std::nullopt, static_cast<std::int32_t>(command), std::nullopt, nearby_);
}

ZEPWYNProxyManagerListener* ZEPWYNProxyManager::listenerFor(const std::string* environmentName) const {
    if (!environmentName) return nullptr;
    auto found = environmentToListener_.find(*environmentName);
    return found == environmentToListener_.end() ? nullptr : found->second;
}

void ZEPWYNProxyManager::deliver(const common::Dictionary& m, std::int64_t command) {
    kProxyManagerLog.info("ZEPWYNProxyManager received dictionary %{private}s", common::Value(m).description());
    Fields f(m);
    auto malformed = [&] {
        kProxyManagerLog.error("ZEPWYNProxyManager dropping command %lld with malformed keys: %{private}s",
                               static_cast<long long>(command), common::Value(m).description());
    };
    if (command == static_cast<std::int64_t>(ZEPProxyCommand::DaemonAlive)) {
        std::vector<ZEPWYNProxyManagerListener*> listeners;
        for (auto& [name, listener] : environmentToListener_) listeners.push_back(listener);
        for (auto* listener : listeners)
            if (std::any_of(environmentToListener_.begin(), environmentToListener_.end(),
                            [&](const auto& entry) { return entry.second == listener; }))
                listener->proxyManagerReceivedDaemonAliveNotification(*this);
        return;
    }
    if (command < 1 || command > 15) {
        kProxyManagerLog.error("ZEPWYNProxyManager received message %{private}s with unknown command %lld", common::Value(m).description(),
                               static_cast<long long>(command));
        return;
    }
    const std::string* guid = f.string("pG", true);
    const std::string* env = f.string("e", true);
    if (f.malformed()) return malformed();

    if (command == static_cast<std::int64_t>(ZEPProxyCommand::Presence)) {
        ZEPProxyPresence presence;
        presence.guid = *guid;
        presence.certificate = f.optionalData("ce");
        presence.nonce = f.optionalData("no");
        presence.signature = f.optionalData("si");
        if (const std::string* hw = f.string("hw")) presence.hwVersion = *hw;
        presence.token = f.optionalData("t");
        if (f.malformed()) return malformed();
        kProxyManagerLog.info("ZEPWYNProxyManager sending presence request to delegate %p", static_cast<const void*>(delegate_));
        if (delegate_) delegate_->proxyManagerIncomingPresence(*this, presence, *env);
        return;
    }
    ZEPWYNProxyManagerListener* listener = listenerFor(env);
    if (!listener) return;

    switch (static_cast<ZEPProxyCommand>(command)) {
    case ZEPProxyCommand::PushToken: {
        const common::Bytes* token = f.data("t", true);
        if (f.malformed()) return malformed();
        listener->proxyManagerIncomingPushToken(*this, *token, *guid, *env);
        return;
    }
    case ZEPProxyCommand::Filter: {
        auto enabled = f.strings("eT");
        auto ignored = f.strings("iT");
        auto opportunistic = f.strings("oT");
        if (f.malformed()) return malformed();
        listener->proxyManagerIncomingFilter(*this, *guid, *env, enabled, ignored, opportunistic);
        return;
    }
    case ZEPProxyCommand::Inactive: listener->proxyManagerInactiveReceived(*this, *guid, *env); return;
    case ZEPProxyCommand::ReceivedPush: {
        const common::Dictionary* push = f.dictionary("p", true);
        auto interface = f.integer("i", true);
        auto generation = f.unsignedInteger("g", UINT64_MAX, true);
        if (f.malformed()) return malformed();
        if (*interface != 0 && *interface != 1) {
            kProxyManagerLog.error("Invalid value for interface: %ld message parameters %{private}s, failed to deliver",
                                   static_cast<long>(*interface), common::Value(m).description());
            return;
        }
        listener->proxyManagerReceivedPush(*this, *push, *interface, *generation, *guid, *env);
        return;
    }
    case ZEPProxyCommand::PushAckResponse: {
        auto response = f.integer("r", true);
        auto messageId = f.optionalData("mI");
        auto token = f.optionalData("t");
        auto interface = f.integer("i", true);
        auto generation = f.unsignedInteger("g", UINT64_MAX, true);
        if (f.malformed()) return malformed();
        if (*interface != 0 && *interface != 1) {
            kProxyManagerLog.error("Invalid value for interface: %ld, failed to deliver", static_cast<long>(*interface));
            return;
        }
        listener->proxyManagerReceivedPushAckResponse(*this, *response, messageId, token, *interface, *generation, *guid, *env);
        return;
    }
    case ZEPProxyCommand::ReversePush: {
        const common::Dictionary* representation = f.dictionary("rP", true);
        if (f.malformed()) return malformed();
        listener->proxyManagerSendReversePush(*this, platform::push::OutgoingMessage::fromDictionary(*representation), *guid, *env);
        return;
    }
    case ZEPProxyCommand::ReversePushResponse: {
        auto response = f.integer("r", true);
        auto messageId = f.unsignedInteger("mI", UINT64_MAX, true);
        const std::string* messageGUID = f.string("mG", true);
        if (f.malformed()) return malformed();
        listener->proxyManagerReversePushResponse(*this, *response, *messageGUID, *messageId, *guid, *env);
        return;
    }
    case ZEPProxyCommand::ExpiredNonce: {
        auto serverTime = f.unsignedInteger("st", UINT64_MAX);
        if (f.malformed()) return malformed();
        listener->proxyManagerExpiredNonce(*this, serverTime, *guid, *env);
        return;
    }
    case ZEPProxyCommand::MessageSize: {
        auto size = f.unsignedInteger("mS", UINT64_MAX);
        auto large = f.unsignedInteger("lS", UINT64_MAX);
        if (f.malformed()) return malformed();
        listener->proxyManagerIncomingMessageSize(*this, size, large, *guid, *env);
        return;
    }
    case ZEPProxyCommand::AppTokenGenerate: {
        const common::Bytes* hash = f.data("tH", true);
        auto baseToken = f.optionalData("t");
        auto appId = f.unsignedInteger("a", UINT16_MAX, true);
        if (f.malformed()) return malformed();
        listener->proxyManagerAppTokenGenerate(*this, *hash, baseToken, static_cast<std::uint16_t>(*appId), *guid, *env);
        return;
    }
    case ZEPProxyCommand::AppTokenGenerateResponse: {
        auto token = f.optionalData("r");
        auto errorCode = f.integer("er");
        if (f.malformed()) return malformed();
        listener->proxyManagerAppTokenGenerateResponse(*this, token, errorCode, *guid, *env);
        return;
    }
    case ZEPProxyCommand::IsConnected: {
        auto connected = f.boolean("cS", true);
        if (f.malformed()) return malformed();
        listener->proxyManagerIsConnected(*this, *connected, *guid, *env);
        return;
    }
    case ZEPProxyCommand::MessageTracing: {
        auto status = f.unsignedInteger("r", UINT32_MAX, true);
        std::optional<std::string> topic;
        if (const std::string* t = f.string("tS")) topic = *t;
        auto tracingUUID = f.optionalData("u");
        auto token = f.optionalData("t");
        if (f.malformed()) return malformed();
        listener->proxyManagerMessageTracing(*this, static_cast<std::uint32_t>(*status), topic, tracingUUID, token, *guid, *env);
        return;
    }
    case ZEPProxyCommand::Presence:
    case ZEPProxyCommand::DaemonAlive: return;
    }
}

// Devices.

void ZEPWYNProxyManager::noteActiveDevice(const std::vector<ZEPWYNDevice>& devices) {
    auto active = std::find_if(devices.begin(), devices.end(), [](const ZEPWYNDevice& d) { return d.isActive; });
    activeDeviceID_ = active != devices.end() ? std::optional<std::string>(active->identifier) : std::nullopt;
}

void ZEPWYNProxyManager::serviceDevicesChanged(const std::vector<ZEPWYNDevice>& devices) {
    noteActiveDevice(devices);
    checkNearbyDevices(devices);
}

void ZEPWYNProxyManager::serviceNearbyDevicesChanged(const std::vector<ZEPWYNDevice>& devices) {
    noteActiveDevice(devices);
    checkNearbyDevices(devices);
}

void ZEPWYNProxyManager::serviceDidSwitchActivePairedDevice(const std::optional<ZEPWYNDevice>& device,
                                                            common::OnceCallback<void()> acknowledge) {
    kProxyManagerLog.info("ZEPWYNProxyManager active paired device switched to %{public}s",
                          device ? device->identifier : std::string("(null)"));
    activeDeviceID_ = device ? std::optional<std::string>(device->identifier) : std::nullopt;
    std::weak_ptr<bool> alive = alive_;
    sendQueue().async([this, alive, acknowledge = std::move(acknowledge)]() mutable {
        std::move(acknowledge)();
        platform::Queue::main().async([this, alive] {
            if (!alive.expired()) sendDaemonAliveMessage();
        });
    });
}

void ZEPWYNProxyManager::checkNearbyDevices(const std::vector<ZEPWYNDevice>& devices) {
    const bool now = std::any_of(devices.begin(), devices.end(), [](const ZEPWYNDevice& d) { return d.isNearby && d.isActive; });
    kProxyManagerLog.info("ZEPWYNProxyManager isNearby changed from %{public}s to %{public}s", proxyYesNo(nearby_), proxyYesNo(now));
    const bool couldUseProxy = canUseProxy();
    if (now == nearby_) return;
    nearby_ = now;
    checkWiFiAssertion();
    if (nearby_) sendDaemonAliveMessage();
    std::vector<ZEPWYNProxyManagerListener*> listeners;
    for (auto& [name, listener] : environmentToListener_) listeners.push_back(listener);
    for (auto* listener : listeners)
        if (std::any_of(environmentToListener_.begin(), environmentToListener_.end(),
                        [&](const auto& entry) { return entry.second == listener; }))
            listener->proxyManagerIsNearbyChanged(*this, nearby_);
    if (canUseProxy() != couldUseProxy) {
        kProxyManagerLog.info("ZEPWYNProxyManager canUseProxy changed to %{public}s", proxyYesNo(canUseProxy()));
        if (delegate_) delegate_->proxyManagerCanUseProxyChanged(*this, canUseProxy());
    }
}

// Wi-Fi stays associated (and may wake the device) while the paired device is away, from 10 s
// after it left.
void ZEPWYNProxyManager::checkWiFiAssertion() {
    if (!shouldAssertWiFi()) return;
    if (wiFiAssertionTimer_) {
        wiFiAssertionTimer_.cancel();
        wiFiAssertionTimer_ = {};
    }
    if (nearby_) {
        updateWiFiAssertion();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    wiFiAssertionTimer_ = platform::Timer::start(platform::Queue::main(), kWiFiAssertionDelay, platform::Repeat::Once, [this, alive] {
        if (alive.expired()) return;
        wiFiAssertionTimer_ = {};
        updateWiFiAssertion();
    });
}

void ZEPWYNProxyManager::updateWiFiAssertion() {
    assertingWiFi_ = !nearby_;
    platform::network::enableWiFiAutoAssociation(assertingWiFi_, this);
    platform::network::enableWakeOnWiFi(assertingWiFi_, this);
}

}  // namespace zepd
