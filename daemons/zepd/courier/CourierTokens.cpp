// The courier's push tokens and per-app tokens.
#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/courier/ZEPTokenStore.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "platform/security/Digest.h"

namespace zepd {

namespace {
const common::Log kCourierTokensLog{"com.tamsor.zepd", "tokens"};

common::Value logged(const std::optional<common::Bytes>& token) { return token ? common::Value(*token) : common::Value(); }
}  // namespace

std::optional<common::Bytes> ZEPCourier::publicToken() {
    auto token = ZEPTokenStore::shared().copyTokenForDomain(environment_.domain(), std::nullopt, kZEPProcessModeSystem);
    setPublicToken(token, false);
    return cachedPublicToken_;
}

std::optional<common::Bytes> ZEPCourier::userPublicToken() {
    auto token = ZEPTokenStore::shared().copyTokenForDomain(environment_.domain(), std::nullopt, kZEPProcessModeUser);
    setUserPublicToken(token, false);
    return cachedUserPublicToken_;
}

void ZEPCourier::setPublicToken(const std::optional<common::Bytes>& token, bool fromServer) {
    updateMainToken(cachedPublicToken_, token, fromServer, kZEPProcessModeSystem);
}

void ZEPCourier::setUserPublicToken(const std::optional<common::Bytes>& token, bool fromServer) {
    updateMainToken(cachedUserPublicToken_, token, fromServer, kZEPProcessModeUser);
}

void ZEPCourier::updateMainToken(std::optional<common::Bytes>& cached, const std::optional<common::Bytes>& token,
                                 bool fromServer, unsigned mode) {
    if (cached == token) return;
    const bool lost = cached && !token;
    bool needsAck = false;
    if (lost || fromServer) {
        kCourierTokensLog.info("%{public}s Nuking app-specific tokens. FromServer %{public}s  lostToken %{public}s", environment_.name(),
                  fromServer ? "YES" : "NO", lost ? "YES" : "NO");
        ZEPTokenStore::shared().deleteAppSpecificTokensWithDomain(environment_.domain(), mode);
        if (mode == kZEPProcessModeSystem)
            kCourierTokensLog.info("%{public}s Updating device push token in the keychain to %{private}@", environment_.name(), logged(token));
        else
            kCourierTokensLog.info("%{public}s Updating user push token in the keychain to %{private}@", environment_.name(), logged(token));
        ZEPTokenStore::shared().setToken(token, environment_.domain(), std::nullopt, mode);
        needsAck = true;
    }
    cached = token;
    const auto clients = connections_;
    // A client that has not settled on a token world (mode 2) gets neither token.
    for (const auto& c : clients)
        if (c->mode() == mode) c->setPublicToken(token, needsAck);
    if (lost) handleLostPushTokens();
}

void ZEPCourier::handleLostPushTokens() {
    // A changed identity has already dealt with the connection.
    if (processPotentialIdentityChanged()) return;
    kCourierTokensLog.info("%{public}s Client identity is still valid. Reconnect to fetch new push tokens with existing client "
                           "identity.",
                           environment_.name());
    // The next connected response brings the token back.
    forceReconnections();
}

unsigned ZEPCourier::processModeWithToken(const std::optional<common::Bytes>& token) const {
    if (token && token == cachedPublicToken_) return kZEPProcessModeSystem;
    if (token && token == cachedUserPublicToken_) return kZEPProcessModeUser;
    return kZEPProcessModeUnknown;
}

unsigned ZEPCourier::processModeWithTopicManager(const ZEPTopicManager* manager) const {
    if (manager && manager == topicManagers_[0].get()) return kZEPProcessModeSystem;
    if (manager && manager == topicManagers_[1].get()) return kZEPProcessModeUser;
    return kZEPProcessModeUnknown;
}

std::optional<common::Bytes> ZEPCourier::tokenForProcessMode(unsigned mode) {
    if (mode == kZEPProcessModeSystem) return publicToken();
    if (mode == kZEPProcessModeUser) return userPublicToken();
    return std::nullopt;
}

void ZEPCourier::connectionDidRequestPerAppTokenForTopic(ZEPConnectionServer& server, const std::string& topic,
                                                         const std::string& identifier) {
    kCourierTokensLog.info("%{public}s %{public}s requested per-app token for topic %{public}s identifier %{private}s",
              environment_.name(), server.processNameWithLabels(true), topic, identifier);
    if (topic.empty()) return;
    auto appSpecificIdentifier = ZEPTokenStore::copyAppSpecificIdentifierWithTopic(topic, identifier);
    if (!appSpecificIdentifier) {
        kCourierTokensLog.fault("%{public}s: failed to generate appSpecificIdentifier for %{public}s %{private}s!!", environment_.name(),
                   topic, identifier);
        return;
    }
    auto cached = ZEPTokenStore::shared().copyTokenForDomain(environment_.domain(), appSpecificIdentifier, server.mode());
    kCourierTokensLog.info("%{public}s found cached token for topic: %{public}s, token: %{private}@ for appSpecificIdentifier "
              "%{private}s",
              environment_.name(), topic, logged(cached), *appSpecificIdentifier);
    if (cached) {
        answerPerAppToken(server, topic, identifier, *appSpecificIdentifier, *cached, true);
        return;
    }
    // Goes out on the connected channel (or once one is up); the server's answer goes through
    // answerPerAppToken.
    std::weak_ptr<ZEPConnectionServer> client = server.weak_from_this();
    std::weak_ptr<bool> alive = alive_;
    const std::string a = *appSpecificIdentifier;
    tokenRequestQueue_.enqueueSendBlock(
        [this, client, topic, identifier](std::optional<common::Error>&) -> std::int64_t {
            const common::Bytes hash = ZEPCopyHashForString(topic);
            const std::uint16_t appId = perAppTokenAppId(identifier);
            kCourierTokensLog.info("%{public}s generated appId %d for identifier %{private}s", environment_.name(), static_cast<int>(appId),
                      identifier);
            const std::int64_t i = courierConnection_->preferredInterface();
            auto k = client.lock();
            if (i == kZEPInterfaceNone) {
                // Through the paired device while it carries the traffic.
                std::optional<common::Bytes> baseToken = k ? k->publicToken() : std::nullopt;
                if (!baseToken) baseToken = publicToken();
                if (!isProxyMasterActive() || !baseToken) return kZEPInterfaceNone;
                proxyMaster_->sendAppTokenGenerate(hash, baseToken, appId);
                return kZEPInterfaceProxy;
            }
            courierConnection_->sendAppTokenGenerateMessage(hash, k ? k->publicToken() : std::nullopt, appId, i);
            return i;
        },
        [this, alive, client, topic, identifier, a](const std::optional<common::Dictionary>& answer,
                                                     const std::optional<common::Error>& error) {
            if (alive.expired()) return;
            kCourierTokensLog.info("%{public}s Received response %@ and error %@ for token request for topic %{public}s identifier %{private}s",
                      environment_.name(), answer ? common::Value(*answer) : common::Value(),
                      error ? common::Value(error->description()) : common::Value(), topic, identifier);
            const common::Value* token = nullptr;
            if (answer)
                if (auto it = answer->find(key::ZEPProtocolAppTokenGenerateResponseTokenKey); it != answer->end() && it->second.data())
                    token = &it->second;
            auto k = client.lock();
            if (!token) {
                kCourierTokensLog.fault("%{public}s Didn't receive app-specific token for %{public}s!!", environment_.name(), topic);
                return;
            }
            if (k) answerPerAppToken(*k, topic, identifier, a, *token->data(), false);
        });
    if (courierConnection_->countConnectedInterfaces() == 0) adjustConnection();
}

// 0 for no identifier, else the first two bytes of the identifier's SHA-1, the first the low one.
std::uint16_t ZEPCourier::perAppTokenAppId(const std::string& identifier) {
    if (identifier.empty()) return 0;
    const auto digest = platform::security::digest(platform::security::DigestAlgorithm::Sha1,
                                                   std::span(reinterpret_cast<const std::uint8_t*>(identifier.data()), identifier.size()));
    return static_cast<std::uint16_t>(digest[0] | (digest[1] << 8));
}

void ZEPCourier::answerPerAppToken(ZEPConnectionServer& server, const std::string& topic, const std::string& identifier,
                                   const std::string& appSpecificIdentifier, const common::Bytes& token, bool fromCache) {
    if (!fromCache) {
        kCourierTokensLog.info("%{public}s Adding token %{private}@ into keychain for %{public}s, %{private}s", environment_.name(),
                  common::Value(token), topic, identifier);
        ZEPTokenStore::shared().deleteAppSpecificTokensWithDomain(environment_.domain(), topic, server.mode());
        ZEPTokenStore::shared().setToken(token, environment_.domain(), appSpecificIdentifier, server.mode());
    }
    kCourierTokensLog.info("%{public}s handleReceivedPerAppToken: %{private}@ forTopic %{public}s identifier %{private}s",
              environment_.name(), common::Value(token), topic, identifier);
    server.handleReceivedPerAppToken(token, topic, identifier);
}

void ZEPCourier::connectionDidInvalidatePerAppTokenForTopic(ZEPConnectionServer& server, const std::string& topic,
                                                            const std::string& identifier) {
    kCourierTokensLog.info("%{public}s asked by %{public}s to invalidate token for topic %{public}s identifier %{private}s",
              environment_.name(), server.processNameWithLabels(true), topic, identifier);
    auto appSpecificIdentifier = ZEPTokenStore::copyAppSpecificIdentifierWithTopic(topic, identifier);
    if (!appSpecificIdentifier) return;
    kCourierTokensLog.info("%{public}s Deleting token for appSpecificIdentifier %{private}s", environment_.name(), *appSpecificIdentifier);
    ZEPTokenStore::shared().setToken(std::nullopt, environment_.domain(), appSpecificIdentifier, server.mode());
}

}  // namespace zepd
