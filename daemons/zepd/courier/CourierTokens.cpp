// The courier's push tokens and per-app tokens.
#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/courier/ZEPTokenStore.h"
#include "daemons/zepd/protocol/TopicHash.h"

namespace zepd {

namespace {
const common::Log kLog{"com.tamsor.zepd", "tokens"};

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
        kLog.info("%{public}s Nuking app-specific tokens. FromServer %{public}s  lostToken %{public}s", environment_.name(),
                  fromServer ? "YES" : "NO", lost ? "YES" : "NO");
        ZEPTokenStore::shared().deleteAppSpecificTokensWithDomain(environment_.domain(), mode);
        if (mode == kZEPProcessModeSystem)
            kLog.info("%{public}s Updating device push token in the keychain to %{private}@", environment_.name(), logged(token));
        else
            kLog.info("%{public}s Updating user push token in the keychain to %{private}@", environment_.name(), logged(token));
        ZEPTokenStore::shared().setToken(token, environment_.domain(), std::nullopt, mode);
        needsAck = true;
    }
    cached = token;
    const auto clients = connections_;
    for (const auto& c : clients)
        if ((c->mode() == kZEPProcessModeUser ? kZEPProcessModeUser : kZEPProcessModeSystem) == mode)
            c->setPublicToken(token, needsAck);
    if (lost)
        kLog.info("%{public}s Client identity is still valid. Reconnect to fetch new push tokens with existing client "
                  "identity.",
                  environment_.name());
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
    kLog.info("%{public}s %{public}s requested per-app token for topic %{public}s identifier %{private}s",
              environment_.name(), server.processNameWithLabels(true), topic, identifier);
    if (topic.empty()) return;
    auto appSpecificIdentifier = ZEPTokenStore::copyAppSpecificIdentifierWithTopic(topic, identifier);
    if (!appSpecificIdentifier) {
        kLog.fault("%{public}s: failed to generate appSpecificIdentifier for %{public}s %{private}s!!", environment_.name(),
                   topic, identifier);
        return;
    }
    auto cached = ZEPTokenStore::shared().copyTokenForDomain(environment_.domain(), appSpecificIdentifier, server.mode());
    kLog.info("%{public}s found cached token for topic: %{public}s, token: %{private}@ for appSpecificIdentifier "
              "%{private}s",
              environment_.name(), topic, logged(cached), *appSpecificIdentifier);
    if (cached) {
        answerPerAppToken(server, topic, identifier, *appSpecificIdentifier, *cached, true);
        return;
    }
    // Goes out on the connected channel (or once one is up); the server's answer goes through
    // answerPerAppToken.
    tokenRequests_.push_back({server.weak_from_this(), topic, identifier, ZEPCopyHashForString(topic), server.mode(), 3});
    if (courierConnection_->countConnectedInterfaces() > 0) sendTokenRequests();
    else adjustConnection();
}

void ZEPCourier::answerPerAppToken(ZEPConnectionServer& server, const std::string& topic, const std::string& identifier,
                                   const std::string& appSpecificIdentifier, const common::Bytes& token, bool fromCache) {
    if (!fromCache) {
        kLog.info("%{public}s Adding token %{private}@ into keychain for %{public}s, %{private}s", environment_.name(),
                  common::Value(token), topic, identifier);
        ZEPTokenStore::shared().deleteAppSpecificTokensWithDomain(environment_.domain(), topic, server.mode());
        ZEPTokenStore::shared().setToken(token, environment_.domain(), appSpecificIdentifier, server.mode());
    }
    kLog.info("%{public}s handleReceivedPerAppToken: %{private}@ forTopic %{public}s identifier %{private}s",
              environment_.name(), common::Value(token), topic, identifier);
    server.handleReceivedPerAppToken(token, topic, identifier);
}

void ZEPCourier::connectionDidInvalidatePerAppTokenForTopic(ZEPConnectionServer& server, const std::string& topic,
                                                            const std::string& identifier) {
    kLog.info("%{public}s asked by %{public}s to invalidate token for topic %{public}s identifier %{private}s",
              environment_.name(), server.processNameWithLabels(true), topic, identifier);
    auto appSpecificIdentifier = ZEPTokenStore::copyAppSpecificIdentifierWithTopic(topic, identifier);
    if (!appSpecificIdentifier) return;
    kLog.info("%{public}s Deleting token for appSpecificIdentifier %{private}s", environment_.name(), *appSpecificIdentifier);
    ZEPTokenStore::shared().setToken(std::nullopt, environment_.domain(), appSpecificIdentifier, server.mode());
}

}  // namespace zepd
