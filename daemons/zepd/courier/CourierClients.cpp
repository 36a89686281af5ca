// The courier's client connections, their topics and the filter.
#include <algorithm>

#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/metrics/ZEPMetricLogging.h"
#include "daemons/zepd/daemon/ZEPPowerLog.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "platform/notify/Notify.h"

namespace zepd {

namespace {

const common::Log kCourierClientsLog{"com.tamsor.zepd", "courier"};

std::string joined(const std::optional<TopicSet>& topics) {
    std::string out;
    if (!topics) return out;
    for (const auto& t : *topics) out += (out.empty() ? "" : ", ") + t;
    return out;
}

}  // namespace

void ZEPCourier::addConnection(std::shared_ptr<ZEPConnectionServer> connection) {
    connections_.push_back(connection);
    recreateCacheDictionaries();
    std::optional<common::Bytes> token = connection->mode() != kZEPProcessModeSystem ? userPublicToken() : publicToken();
    kCourierClientsLog.info("%{public}s adding connectionserver %{public}s, setting publicToken:%{private}@", environment_.name(),
              connection->debugDescription(), token ? common::Value(*token) : common::Value());
    connection->setPublicToken(token, false);
    connection->setMessageSize(messageSize());
    connection->setLargeMessageSize(largeMessageSize());
}

std::shared_ptr<ZEPConnectionServer> ZEPCourier::connectionForConnectionPortName(const std::string& portName) const {
    auto it = connectionPortNamesToConnections_.find(portName);
    return it == connectionPortNamesToConnections_.end() ? nullptr : it->second;
}

void ZEPCourier::removeConnectionForConnectionPortName(const std::string& portName) {
    auto connection = connectionForConnectionPortName(portName);
    if (!connection) return;
    connection->close();
    connectionWasClosed(*connection);
}

void ZEPCourier::connectionWasOpened(ZEPConnectionServer& server) {
    kCourierClientsLog.info("%{public}s %{public}s has established new xpc connection %{public}s", environment_.name(), server.debugDescription(),
              server.connection() && server.connection().peer()
                  ? "<peer pid=" + std::to_string(server.connection().peer()->pid()) + ">"
                  : std::string("(null)"));
    processStoredIncomingMessagesForConnection(server);
}

void ZEPCourier::connectionWasClosed(ZEPConnectionServer& server) {
    kCourierClientsLog.info("%{public}s: Removing connection server %{public}s", environment_.name(), server.debugDescription());
    server.setDelegate(nullptr);
    originators_.erase(&server);
    storedReplays_.erase(&server);
    // Keep the server alive until this call is over: the caller may be one of its own methods.
    std::shared_ptr<ZEPConnectionServer> keep;
    std::erase_if(connections_, [&](const auto& c) {
        if (c.get() != &server) return false;
        keep = c;
        return true;
    });
    recalculateCriticalReliability();
    recreateCacheDictionaries();
    performIdleCheck();
}

void ZEPCourier::connectionTopicsChanged(ZEPConnectionServer& server) {
    recreateCacheDictionaries();
    processStoredIncomingMessagesForConnection(server);
}

bool ZEPCourier::connectionDelegateHasIdentity(ZEPConnectionServer&) { return hasIdentity(); }
bool ZEPCourier::connectionDelegateIsConnectedToService(ZEPConnectionServer&) { return isConnectedToService_; }

bool ZEPCourier::hasListeningTopics() const {
    return std::any_of(std::begin(topicManagers_), std::end(topicManagers_),
                       [](const auto& m) { return m && m->hasListeningTopics(); });
}

void ZEPCourier::recreateCacheDictionaries() {
    connectionPortNamesToConnections_.clear();
    for (const auto& c : connections_)
        if (c->connectionPortName()) connectionPortNamesToConnections_[*c->connectionPortName()] = c;
    if (!connections_.empty() || hasListeningTopics()) {
        setTopicsForCategory(kZEPTopicCategoryUsesALS);
        setTopicsForCategory(kZEPTopicCategoryNormal);
    }
    processShouldRunChangeIfNecessary();
}

void ZEPCourier::setTopicsForCategory(long category) {
    TopicSet enabled[2], ignored[2], opportunistic[2];
    for (const auto& c : connections_) {
        if (c->usesAppLaunchStats() != (category == kZEPTopicCategoryUsesALS)) continue;
        const unsigned mode = c->mode() == kZEPProcessModeUser ? 1 : 0;
        if (c->enabledTopics()) enabled[mode].insert(c->enabledTopics()->begin(), c->enabledTopics()->end());
        if (c->ignoredTopics()) ignored[mode].insert(c->ignoredTopics()->begin(), c->ignoredTopics()->end());
        if (c->opportunisticTopics())
            opportunistic[mode].insert(c->opportunisticTopics()->begin(), c->opportunisticTopics()->end());
    }
    for (unsigned i = 0; i < 2; ++i)
        if (topicManagers_[i]) topicManagers_[i]->setEnabledTopics(enabled[i], ignored[i], opportunistic[i], category);
    if (category != kZEPTopicCategoryUsesALS) return;
    for (unsigned i = 0; i < 2; ++i) {
        kCourierClientsLog.info("%{public}s flush any pending work that ALS told us to queue for its managed topics %{public}s, "
                  "processMode %{public}s",
                  environment_.name(), joined(enabled[i]), ZEPProcessModeNameForMode(i).value_or("(null)"));
        for (const auto& topic : enabled[i]) pendingWorkCanProcess(topic);
    }
}

void ZEPCourier::topicManagerRequestToSendFilter(ZEPTopicManager& manager) {
    kCourierClientsLog.info("%{public}s topicManager %p requested to send filter. Connected on %lu interfaces.", environment_.name(),
              static_cast<const void*>(&manager), static_cast<unsigned long>(courierConnection_->countConnectedInterfaces()));
    logTopics();
    bool sent = false;
    for (std::int64_t i : {kZEPInterfaceWWAN, kZEPInterfaceNonCellular})
        if (courierConnection_->isConnectedOnInterface(i)) {
            sendFilterMessageOnInterface(i, &manager, true);
            ZEPTLMLogPushFilterSent(std::nullopt, connectionTypeForInterface(i), linkQualityOf(i), 3);
            sent = true;
        }
    // Not connected on any interface: the filter reaches only a proxy master.
    if (!sent) sendFilterMessageOnInterface(kZEPInterfaceNone, &manager, true);
}

void ZEPCourier::sendFilterMessageOnInterface(std::int64_t interface, ZEPTopicManager* manager, bool resetKeepAlive) {
    if (!manager) {
        kCourierClientsLog.info("%{public}s called with a null topic manager", "_sendFilterMessageOnInterface:fromTopicManager:resetKeepAlive:");
        return;
    }
    const unsigned mode = processModeWithTopicManager(manager);
    std::optional<common::Bytes> token = tokenForProcessMode(mode);
    if (!token) {
        kCourierClientsLog.info("%{public}s %{public}s called with an empty token for %{public}s", environment_.name(),
                  "_sendFilterMessageOnInterface:fromTopicManager:resetKeepAlive:",
                  ZEPProcessModeNameForMode(mode).value_or("(null)"));
        return;
    }
    if (!manager->hasListeningTopics()) {
        kCourierClientsLog.info("%{public}s asked to send filter but we have no listening topics!", environment_.name());
        processShouldRunChangeIfNecessary();
        return;
    }
    manager->performFilterBlock(
        [&](const TopicHashMap& enabled, const TopicHashMap& ignored, const TopicHashMap& opportunistic) {
            auto hashes = [](const TopicHashMap& map) {
                std::vector<common::Bytes> out;
                for (const auto& [hash, topic] : map) out.push_back(hash);
                return out;
            };
            auto logged = [](const std::vector<common::Bytes>& list) {
                common::Array out;
                for (const auto& hash : list) out.push_back(common::Value(hash));
                return common::Value(std::move(out));
            };
            const auto enabledHashes = hashes(enabled), ignoredHashes = hashes(ignored), opportunisticHashes = hashes(opportunistic);
            kCourierClientsLog.info("%{public}s: Sending filter message for: token type %{public}s, token: %{private}@, enabled hashes "
                                    "%@ ignored hashes %@ opportunistic hashes %@ on interface %{public}s",
                                    environment_.name(), ZEPProcessModeNameForMode(mode).value_or("(null)"), common::Value(*token),
                                    logged(enabledHashes), logged(ignoredHashes), logged(opportunisticHashes),
                                    ZEPInterfaceToNSString(interface));
            sendTopicsToProxyMaster(enabled, ignored, opportunistic);
            if ((interface == kZEPInterfaceWWAN || interface == kZEPInterfaceNonCellular) &&
                courierConnection_->isConnectedOnInterface(interface)) {
                courierConnection_->sendFilterMessage(enabledHashes, ignoredHashes, opportunisticHashes, {}, token, interface);
                if (resetKeepAlive) resetKeepAliveOnInterface(interface);
            }
            if (auto posted = platform::notify::post(kZEPDidSendFilterMessageNotification); !posted)
                kCourierClientsLog.error("Cannot post %{public}s: %@", kZEPDidSendFilterMessageNotification, posted.error());
        },
        kZEPTopicCategoryServer);
}

void ZEPCourier::logTopics() const {
    if (!ZEPShouldPowerLogEvent("Courier Topics Changed")) return;
    common::Dictionary record{{"Environment", common::Value(environment_.name())}};
    for (const auto& c : connections_) {
        const std::string name = c->processName();
        record[name + "(enabledTopics)"] = common::Value(joined(c->enabledTopics()));
        record[name + "(ignoredTopics)"] = common::Value(joined(c->ignoredTopics()));
        record[name + "(opportunisticTopics)"] = common::Value(joined(c->opportunisticTopics()));
    }
    ZEPPowerLog("Courier Topics Changed", std::move(record));
}

// A filter is cheap to send while the radios it would use are powered up already: WWAN's when
// connected there, and always the non-cellular one's.
void ZEPCourier::processIsPowerEfficientToSendChange() {
    const auto* wwan = interfaceMonitorOnInterface(kZEPInterfaceWWAN);
    const auto* wifi = interfaceMonitorOnInterface(kZEPInterfaceNonCellular);
    const bool efficient = (!courierConnection_->isConnectedOnInterface(kZEPInterfaceWWAN) || (wwan && wwan->isRadioHot())) &&
                           wifi && wifi->isRadioHot();
    for (auto& manager : topicManagers_)
        if (manager) manager->setIsPowerEfficientToSendFilter(efficient);
}

}  // namespace zepd
