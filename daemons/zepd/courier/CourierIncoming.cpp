// What the push server sends the courier: received bytes parsed and dispatched, pushes checked,
// stored, acknowledged and delivered, and the keep-alive exchange of each channel.
#include <cmath>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/config/ZEPMultiUser.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/courier/ZEPTokenStore.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPPowerLog.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "daemons/zepd/metrics/ZEPMetricLogging.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "daemons/zepd/store/ZEPMessageStoreWorker.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/Notify.h"
#include "platform/push/PushProtocol.h"
#include "platform/security/Random.h"

namespace zepd {

namespace {

const common::Log kCourierIncomingLog{"com.tamsor.zepd", "courier"};
constexpr std::string_view kDidReceiveMessageNotification = "ZEPDidRecieveMessageMessage";

std::string interfaceName(std::int64_t interface) { return ZEPInterfaceToNSString(interface); }

std::optional<common::Bytes> dataOf(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it != d.end() && it->second.data() ? std::optional<common::Bytes>(*it->second.data()) : std::nullopt;
}

// The payload as a dictionary: a property list, else JSON.
std::optional<common::Dictionary> parsePayload(const common::Bytes& payload, std::string& errorString) {
    auto plist = common::plist::read(payload);
    if (!plist) plist = common::plist::readJson(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    if (!plist) {
        errorString = plist.error().description();
        return std::nullopt;
    }
    if (!plist->dictionary()) {
        errorString = "Top level object was not a dictionary";
        return std::nullopt;
    }
    return *plist->dictionary();
}

}  // namespace

std::size_t ZEPCourier::courierConnectionDataReceived(ZEPCourierConnection& connection, std::span<const std::uint8_t> data,
                                                      std::int64_t interface, std::uint32_t generation) {
    ZEPProtocolParser* parser = connection.parserOnInterface(interface);
    if (!parser) return 0;
    std::size_t total = 0;
    std::weak_ptr<bool> alive = alive_;
    while (total < data.size()) {
        ParseResult result = parser->parseMessage(data.subspan(total));
        if (result.status == ParseStatus::Invalid) {
            kCourierIncomingLog.fault("%{public}s: Received invalid message data: %{private}@", environment_.name(),
                                      common::Value(common::Bytes(data.begin() + static_cast<std::ptrdiff_t>(total), data.end())));
            ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(interface), linkQualityOf(interface), 5, 0, 0.0);
            handleConnectionFailureOnInterface(interface, false);
            return data.size();
        }
        if (result.status != ParseStatus::Complete) break;
        total += result.lengthParsed;
        dispatchMessage(result.parameters, interface, generation);
        // A message may close this channel (or the courier): what follows belongs to nobody.
        if (alive.expired() || !courierConnection_->generationMatches(generation, interface)) return data.size();
    }
    return total;
}

void ZEPCourier::dispatchMessage(const common::Dictionary& message, std::int64_t interface, std::uint32_t generation) {
    const auto command = static_cast<Command>(uintOf(message, key::ZEPProtocolCommandKey).value_or(0));
    switch (command) {
    case Command::Connected:
    case Command::Redirect: {
        if (!handleRedirectMessage(message, interface) && !handleSlaveDisconnectConfirmation(interface))
            handleConnectedMessage(message, interface);
        if (auto it = message.find(key::ZEPProtocolZuvRegionKey); it != message.end() && it->second.string())
            latestZuvRegion_ = *it->second.string();
        if (auto t = uintOf(message, key::ZEPProtocolServerTimeKey))
            serverTimeBase_ = static_cast<double>(*t) / 1000.0 - basic_system_time();
        return;
    }
    case Command::Message: return handleMessageMessage(message, interface, generation, false);
    case Command::MessageAcknowledge: return handleOutgoingMessageAcknowledgment(message, interface);
    case Command::KeepAliveResponse: return handleKeepAliveResponseMessage(message, interface);
    case Command::KeepAliveAck: return handleKeepAliveAckMessage(message, interface);
    case Command::Flush: return handleFlushMessage(message, interface);
    case Command::FlushResponse:
        kCourierIncomingLog.info("%{public}s: Received flush response.", environment_.name());
        return;
    case Command::AppTokenGenerateResponse: return handleAppTokenGenerateResponse(message, interface);
    default:
        kCourierIncomingLog.info("%{public}s: Received message with command %u on %{public}s", environment_.name(),
                  static_cast<unsigned>(command), interfaceName(interface));
    }
}

void ZEPCourier::courierConnectionParserErrorMessage(ZEPCourierConnection&, const std::string& message, std::int64_t interface) {
    kCourierIncomingLog.error("%{public}s: Encoding/decoding error occurred for %{public}s onInterface %{public}s: %{public}s", environment_.name(),
               environment_.name(), interfaceName(interface), message);
    disconnectStreamForInterface(interface);
    adjustConnection(interface);
}

void ZEPCourier::handleMessageMessage(const common::Dictionary& m, std::int64_t interface, std::uint32_t generation, bool fromMaster) {
    if (!fromMaster) resetKeepAliveOnInterface(interface);
    const auto token = dataOf(m, key::ZEPProtocolTokenKey);
    const auto baseToken = dataOf(m, key::ZEPProtocolBaseTokenKey);
    const auto routingToken = baseToken ? baseToken : token;
    const unsigned mode =
        ZEPMultiUserMode::sharedInstance().isMultiAndLoggedIn() ? processModeWithToken(routingToken) : kZEPProcessModeSystem;
    std::vector<common::Bytes> currentTokens;
    for (const auto& t : {cachedPublicToken_, cachedUserPublicToken_})
        if (t) currentTokens.push_back(*t);
    if (!fromMaster && routePushToSlave(m, token, baseToken, currentTokens, interface, generation)) return;
    const auto topicHash = dataOf(m, key::ZEPProtocolTopicHashKey).value_or(common::Bytes{});
    const auto payload = dataOf(m, key::ZEPProtocolPayloadKey).value_or(common::Bytes{});
    auto messageId = dataOf(m, key::ZEPProtocolMessageIDKey);
    std::uint32_t numericId = 0;
    if (messageId && messageId->size() >= 4)
        for (int b = 3; b >= 0; --b) numericId = (numericId << 8) | (*messageId)[static_cast<std::size_t>(b)];
    const double messageDate = static_cast<double>(uintOf(m, key::ZEPProtocolMessageTimestampKey).value_or(0)) / 1e9;
    const std::uint64_t storage = uintOf(m, key::ZEPProtocolMessageStorageFlagsKey).value_or(0);
    const std::optional<std::uint64_t> priority = uintOf(m, key::ZEPProtocolMessagePriorityKey);
    const std::uint64_t flags = uintOf(m, key::ZEPProtocolMessageZEVFlagsKey).value_or(0);
    if (mode >= 2) {
        kCourierIncomingLog.info("%{public}s no topic manager found for token %{private}@.", environment_.name(),
                  routingToken ? common::Value(*routingToken) : common::Value());
        return;
    }
    ZEPTopicManager* manager = topicManagers_[mode].get();
    std::optional<std::string> topic = manager ? manager->hasEnabledTopicHash(topicHash) : std::nullopt;
    if (!topic && manager) topic = manager->hasOpportunisticTopicHash(topicHash);
    std::uint8_t response = 0;
    bool dropped = false;
    std::optional<platform::push::IncomingMessage> message;
    if (topic) {
        const bool deviceToken = token && std::find(currentTokens.begin(), currentTokens.end(), *token) != currentTokens.end();
        bool duplicate = false, unknownToken = false;
        if (token) {
            auto seen = pushHistory_->timestampForTopic(*topic, *token);
            if (seen && std::fabs(common::unixFromDate(*seen) - messageDate) < 1e-6) {
                duplicate = true;
                kCourierIncomingLog.error("%{public}s Received duplicate push for token %{private}@ and topic %{public}s - message timestamp %@",
                                          environment_.name(), common::Value(*token), *topic, common::Value(*seen));
            }
        }
        if (!deviceToken) {
            if (!token || !ZEPTokenStore::shared().isAppSpecificTokenValidWithDomain(environment_.domain(), token, mode)) {
                unknownToken = true;
                kCourierIncomingLog.error("Received incoming push notification for topic: %{public}s but for a completely unknown token %{private}@",
                           *topic, token ? common::Value(*token) : common::Value());
            } else if (!duplicate) {
                // The same push may have come for another of this topic's per-app tokens.
                duplicate = pushHistory_->hasPayload(payload, *topic, currentTokens);
                if (!duplicate)
                    for (const auto& other : ZEPTokenStore::shared().copyAppSpecificTokensWithDomain(environment_.domain(), *topic, mode))
                        if (other.token != *token && pushHistory_->hasPayload(payload, *topic, {other.token})) {
                            duplicate = true;
                            break;
                        }
            }
        }
        if (!unknownToken && (flags & 1)) {
            kCourierIncomingLog.error("%{public}s: Received push for token %{private}@ topic %{public}s which was removed but the token is "
                                      "valid unexpectedly! Delivering message to the client anyways.",
                                      environment_.name(), token ? common::Value(*token) : common::Value(), *topic);
            symptomReporter().reportSymptomToAutoBugCapture("PerAppToken", "RemovedTokenIsUnexpectedlyValid");
        }
        if (unknownToken) {
            response = 2;
            dropped = true;
        } else if (duplicate) {
            kCourierIncomingLog.error("%{public}s: Ignoring duplicate message received with topic: '%{public}s'", environment_.name(), *topic);
            response = 7;
            dropped = true;
        } else {
            std::string errorString;
            auto userInfo = parsePayload(payload, errorString);
            if (!userInfo) {
                kCourierIncomingLog.fault("%{public}s: Failed to parse JSON message payload for topic '%{public}s': %{public}s",
                           environment_.name(), *topic, errorString);
                response = 3;
            } else {
                pushHistory_->receivedPush(*topic, token.value_or(common::Bytes{}), payload, common::dateFromUnix(messageDate));
                if (auto zep = userInfo->find("zep"); zep != userInfo->end() && zep->second.dictionary())
                    if (const std::string* id = zep->second.stringAt("id")) messageId = common::Bytes(id->begin(), id->end());
                platform::push::IncomingMessage incoming;
                incoming.topic = topic;
                incoming.userInfo = std::move(*userInfo);
                incoming.token = routingToken;
                if (auto it = m.find(key::ZEPProtocolMessageCorrelationIdentifierKey); it != m.end() && it->second.string())
                    incoming.correlationIdentifier = *it->second.string();
                incoming.timestamp = common::dateFromUnix(messageDate);
                incoming.tracingUUID = dataOf(m, key::ZEPProtocolMessageTracingUUIDKey);
                incoming.tracingEnabled = (flags & 2) != 0;
                incoming.identifier = numericId;
                incoming.fromStorage = (storage & 1) != 0;
                incoming.lastMessageFromStorage = (storage & 2) != 0;
                if (priority) incoming.priority = static_cast<std::int64_t>(*priority);
                message = std::move(incoming);
            }
        }
    } else if (manager && manager->hasIgnoredTopicHash(topicHash)) {
        kCourierIncomingLog.error("%{public}s: Received message for ignored topic '%{public}s'", environment_.name(),
                   manager->hasIgnoredTopicHash(topicHash).value_or(""));
        response = 6;
    } else if (manager && manager->hasRecentlyRemovedTopicHash(topicHash)) {
        kCourierIncomingLog.error("%{public}s: Received message for recently removed topic '%{public}s'", environment_.name(),
                   manager->hasRecentlyRemovedTopicHash(topicHash).value_or(""));
        response = 7;
    } else {
        kCourierIncomingLog.error("%{public}s: Received message for unknown topic hash '%@'", environment_.name(), common::Value(topicHash));
        response = 7;
    }
    ZEPPowerLog("Message Received", {{"ConnectionType", common::Value(interface == 0 ? "wwan" : "wifi")},
                                     {"ServerHostname", common::Value(courierConnection_->serverHostnameForInterface(interface).value_or(""))},
                                     {"ServerIP", common::Value(courierConnection_->serverIPAddressForInterface(interface).value_or(""))},
                                     {"LinkQuality", common::Value::int64(linkQualityForInterface(interface))},
                                     {"MessageIdentifier", common::Value::uint32(numericId)},
                                     {"Topic", common::Value(topic.value_or(""))},
                                     {"IsDropped", common::Value(dropped)},
                                     {"Priority", common::Value::int64(message ? message->priority : 0)}});
    const double delay = common::nowUnix() - messageDate;
    const std::uint32_t connectionType = connectionTypeForInterface(interface);
    const double linkQuality = linkQualityOf(interface);
    const std::uint32_t channels = dualChannelState();
    const double lastFromStorage = static_cast<double>((storage >> 1) & 1);
    ZEPTLMLogPushReceived(std::nullopt, connectionType, linkQuality, channels, delay, static_cast<double>(payload.size()),
                          lastFromStorage, topic);
    if (delay > slowReceiveThreshold_)
        ZEPTLMLogPushReceivedSlow(std::nullopt, connectionType, linkQuality, channels, delay, static_cast<double>(payload.size()),
                                  lastFromStorage, topic);
    if (dropped)
        ZEPTLMLogPushReceivedDropped(std::nullopt, connectionType, linkQuality, channels, delay, static_cast<double>(payload.size()),
                                     lastFromStorage, topic);
    (void)platform::notify::post(kDidReceiveMessageNotification);
    if (!message) {
        acknowledgePush(response, messageId, numericId, token, interface, generation, fromMaster);
        return;
    }
    // Stored before it is acknowledged, acknowledged before any client sees it; a push whose
    // store failed is not acknowledged as delivered (the server keeps it for a later connection).
    IncomingMessageRecord record;
    record.token = message->token.value_or(common::Bytes{});
    record.topic = *message->topic;
    record.environment = environment_.name();
    record.correlationIdentifier = message->correlationIdentifier.value_or("");
    record.userInfo = common::Value(message->userInfo);
    record.fromStorage = message->fromStorage;
    record.lastFromStorage = message->lastMessageFromStorage;
    record.messageId = message->identifier;
    record.priority = message->priority;
    record.date = static_cast<std::int64_t>(common::unixToReference(messageDate));
    record.tracingEnabled = message->tracingEnabled;
    record.tracingUUID = message->tracingUUID.value_or(common::Bytes{});
    const bool lowPriority =
        message->priority == platform::push::kLowPriority && manager->hasOpportunisticTopicHash(topicHash, 1).has_value();
    std::weak_ptr<bool> alive = alive_;
    ZEPMessageStoreWorker::shared().performBlock(
        [this, alive, record = std::move(record), message = std::move(*message), messageId, numericId, token, interface, generation,
         fromMaster, lowPriority](ZEPMessageStore& store) mutable {
            auto guid = store.storeIncomingMessage(record, record.environment);
            platform::Queue::main().async([this, alive, guid = std::move(guid), message = std::move(message), messageId, numericId, token,
                                           interface, generation, fromMaster, lowPriority]() mutable {
                if (alive.expired()) return;
                if (!guid) {
                    kCourierIncomingLog.error("%{public}s: Cannot store the push for %{public}s, not acknowledging it: %@", environment_.name(),
                               message.topic.value_or(""), guid.error());
                    return;
                }
                recordChirraGuidIfNecessary(message);
                acknowledgePush(0, messageId, numericId, token, interface, generation, fromMaster);
                message.guid = *guid;
                if (lowPriority) processLowPriorityIncomingMessage(std::move(message));
                else notifyForIncomingMessage(message);
            });
        });
}

void ZEPCourier::acknowledgePush(std::uint8_t response, const std::optional<common::Bytes>& messageId, std::uint32_t numericId,
                                 const std::optional<common::Bytes>& token, std::int64_t interface, std::uint32_t generation,
                                 bool fromMaster) {
    if (fromMaster) {
        kCourierIncomingLog.info("%{public}s: Sending ack message with response %ld and messageId %@ (%lu) via master.", environment_.name(),
                                 static_cast<long>(response), messageId ? common::Value(*messageId) : common::Value(),
                                 static_cast<unsigned long>(numericId));
        if (proxyMaster_) proxyMaster_->sendResponse(response, messageId, token, interface, generation);
        return;
    }
    std::optional<bool> underFirstUnlock;
    if (ZEPIsInternalInstall(ZEPDeviceIsInternalBuild, ZEPDaemonPreferences()) && platform::security::randomBelow(100) < firstUnlockDeliveryStatusPercentage_) {
        auto state = platform::device::Device::shared().lockState();
        underFirstUnlock = state && !state->unlockedSinceBoot;
    }
    courierConnection_->sendMessageAcknowledge(response, messageId, std::nullopt, underFirstUnlock, interface);
    notePush();
}

namespace {

platform::push::IncomingMessage incomingMessageOf(const IncomingMessageRecord& r) {
    platform::push::IncomingMessage m;
    m.guid = r.guid;
    m.topic = r.topic;
    if (r.userInfo.dictionary()) m.userInfo = *r.userInfo.dictionary();
    m.token = r.token;
    m.priority = r.priority;
    m.timestamp = common::Date{static_cast<double>(r.date)};
    if (!r.correlationIdentifier.empty()) m.correlationIdentifier = r.correlationIdentifier;
    if (!r.tracingUUID.empty()) m.tracingUUID = r.tracingUUID;
    m.identifier = static_cast<std::uint32_t>(r.messageId);
    m.fromStorage = r.fromStorage;
    m.lastMessageFromStorage = r.lastFromStorage;
    m.tracingEnabled = r.tracingEnabled;
    return m;
}

}  // namespace

std::vector<common::Bytes> ZEPCourier::currentTokens() const {
    std::vector<common::Bytes> tokens;
    for (const auto& t : {cachedPublicToken_, cachedUserPublicToken_})
        if (t) tokens.push_back(*t);
    return tokens;
}

void ZEPCourier::processStoredIncomingMessages() {
    kCourierIncomingLog.info("%{public}s _processStoredIncomingMessages: enabled = %{public}s", environment_.name(), enabled_ ? "YES" : "NO");
    if (!enabled_) return;
    const std::string environmentName = environment_.name();
    std::weak_ptr<bool> alive = alive_;
    ZEPMessageStoreWorker::shared().performBlock([this, alive, environmentName, tokens = currentTokens()](ZEPMessageStore& store) {
        auto stored = store.incomingHighPriorityMessagesForEnvironment(environmentName, tokens);
        (void)store.deleteStaleIncomingLowPriorityMessagesForEnvironment(
            environmentName, static_cast<std::int64_t>(common::unixToReference(common::nowUnix())));
        if (!stored) return kCourierIncomingLog.error("%{public}s: Cannot read the stored messages: %@", environmentName, stored.error());
        platform::Queue::main().async([this, alive, records = std::move(*stored)] {
            if (alive.expired()) return;
            kCourierIncomingLog.info("%{public}s processing %lu stored incoming messages", environment_.name(),
                      static_cast<unsigned long>(records.size()));
            for (const IncomingMessageRecord& r : records) notifyForIncomingMessage(incomingMessageOf(r));
            schedulePendingWorkUpdate();
            kCourierIncomingLog.info("%{public}s done with _processStoredIncomingMessages", environment_.name());
        });
    });
}

void ZEPCourier::processStoredIncomingMessagesForConnection(ZEPConnectionServer& server) {
    if (!enabled_) return;
    const ZEPConnectionServer* key = &server;
    platform::Timer& timer = storedReplays_[key];
    if (timer) timer.cancel();
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<ZEPConnectionServer> weak = server.weak_from_this();
    timer = platform::Timer::start(
        platform::Queue::main(), std::chrono::seconds(10), platform::Repeat::Once,
        [this, alive, weak, key] {
            if (alive.expired()) return;
            storedReplays_.erase(key);
            if (weak.expired()) return;
            const std::string environmentName = environment_.name();
            ZEPMessageStoreWorker::shared().performBlock(
                [this, alive, weak, environmentName, tokens = currentTokens()](ZEPMessageStore& store) {
                    auto stored = store.incomingMessagesForTopic(std::nullopt, platform::push::kHighPriority, environmentName, tokens);
                    if (!stored) return;
                    platform::Queue::main().async([this, alive, weak, records = std::move(*stored)] {
                        auto server = weak.lock();
                        if (alive.expired() || !server) return;
                        for (const IncomingMessageRecord& r : records) notifyForIncomingMessage(incomingMessageOf(r), server.get());
                    });
                });
        },
        platform::Clock::Continuous);
}

// Keep-alive.

void ZEPCourier::performKeepAliveOnInterface(std::int64_t interface, bool shortInterval, int action) {
    ZEPCourierConnection& cc = *courierConnection_;
    if (!cc.isConnectedOnInterface(interface)) return;
    std::int32_t delayedResponseInterval = 0;
    if (cc.keepAliveV2SupportedOnInterface(interface)) {
        cc.setKeepAliveGracePeriod(keepAliveV2TimeDriftMaximum_, interface);
        cc.resumeManagerWithAction(action, interface);
        delayedResponseInterval = static_cast<std::int32_t>(std::llround(cc.currentKeepAliveIntervalOnInterface(interface)));
    }
    const KeepAliveMetadata metadata = keepAliveMetadataOnInterface(interface, delayedResponseInterval);
    kCourierIncomingLog.info("%{public}s: Sending keep alive message via conn: %p onInterface: %{public}s. Connected on %lu interfaces. "
                             "Current link quality: %lld",
                             environment_.name(), static_cast<const void*>(&cc), interfaceName(interface),
                             static_cast<unsigned long>(cc.countConnectedInterfaces()),
                             static_cast<long long>(linkQualityForInterface(interface)));
    cc.sendKeepAliveMessage(metadata, interface);
    cc.startKeepAliveResponseTimerOnInterface(interface, shortInterval);
    cc.setObject(common::Value(basic_system_time()), "keepAliveSent", interface);
    cc.setObject(common::Value::int64(std::llround(cc.currentKeepAliveIntervalOnInterface(interface))), "lastKeepAliveInterval",
                 interface);
    cc.setObject(common::Value::int64(cc.currentGrowthStageOnInterface(interface)), "growthStage", interface);
    ZEPPowerLog("DidSendKeepAlive", {{"ConnectionType", common::Value(interface != 0 ? "wifi" : "wwan")},
                                     {"Environment", common::Value(environment_.name())},
                                     {"LinkQuality", common::Value(linkQualityOf(interface))}});
}

void ZEPCourier::performKeepAlive() {
    if (courierConnection_->isConnectedOnInterface(0)) {
        kCourierIncomingLog.info("%{public}s force performing keep alive on WWAN interface", environment_.name());
        performKeepAliveOnInterface(0, false, 2);
    }
    if (courierConnection_->isConnectedOnInterface(1)) {
        kCourierIncomingLog.info("%{public}s force performing keep alive on WiFi interface", environment_.name());
        performKeepAliveOnInterface(1, false, 2);
    }
}

void ZEPCourier::storeKeepAliveAckTimeOnInterface(std::int64_t interface) {
    ZEPCourierConnection& cc = *courierConnection_;
    const auto sent = cc.objectForKey("keepAliveSent", interface);
    cc.setObject(common::Value(sent ? basic_system_time() - sent->asDouble().value_or(0) : 0.0), "keepAliveAckTime", interface);
}

void ZEPCourier::updateWiFiKeepAliveIntervalIfNecessary(std::int64_t interface) {
    if (interface != kZEPInterfaceNonCellular) return;
    ZEPCourierConnection& cc = *courierConnection_;
    networkMonitor_->setCurrentWiFiKeepAliveInterval(cc.currentKeepAliveIntervalOnInterface(interface),
                                                     cc.countOfGrowthActionsOnInterface(interface));
}

std::uint32_t ZEPCourier::dualChannelState() const {
    const ZEPCourierConnection& cc = *courierConnection_;
    ZEPDualChannelFacts facts;
    facts.hasCourierConnection = true;
    facts.wwanConnected = cc.isConnectedOnInterface(kZEPInterfaceWWAN);
    facts.nonCellularConnected = cc.isConnectedOnInterface(kZEPInterfaceNonCellular);
    facts.piggybacking = networkMonitor_->isPiggybacking();
    return ZEPPTLMPushDualChannelStateFromCourier(facts);
}

// Seconds since a date the channel's context keeps, 0 without it.
double ZEPCourier::secondsSinceContextDate(std::string_view key, std::int64_t interface) const {
    const auto date = courierConnection_->objectForKey(key, interface);
    return date ? basic_system_time() - date->asDouble().value_or(0) : 0.0;
}

void ZEPCourier::submitKeepAliveTLMOnInterface(std::int64_t interface, bool succeeded) {
    ZEPCourierConnection& cc = *courierConnection_;
    const std::uint32_t version = cc.keepAliveV2SupportedOnInterface(interface) ? 2 : 1;
    const std::uint32_t connectionType = connectionTypeForInterface(interface);
    auto number = [&](std::string_view key) -> ZEPMetricNumber {
        const auto value = cc.objectForKey(key, interface);
        if (!value) return std::nullopt;
        return value->asDouble();
    };
    const double sinceSuccess = secondsSinceContextDate("timeSinceLastKeepAliveSucceeded", interface);
    const double sinceConnected = secondsSinceContextDate("connectionEstablished", interface);
    if (succeeded) {
        ZEPTLMLogPushKeepAliveSucceeded(std::nullopt, version, connectionType, linkQualityOf(interface), dualChannelState(), sinceSuccess,
                                        sinceConnected, number("lastKeepAliveInterval"), number("keepAliveAckTime"),
                                        number("growthStage"));
        cc.setObject(common::Value(basic_system_time()), "timeSinceLastKeepAliveSucceeded", interface);
    } else {
        ZEPTLMLogPushKeepAliveFailed(std::nullopt, version, connectionType, linkQualityOf(interface), dualChannelState(), sinceSuccess,
                                     sinceConnected, number("lastKeepAliveInterval"), number("growthStage"));
    }
    cc.setObject(std::nullopt, "keepAliveSent", interface);
    cc.setObject(std::nullopt, "keepAliveAckTime", interface);
}

void ZEPCourier::handleKeepAliveAckMessage(const common::Dictionary& m, std::int64_t interface) {
    ZEPCourierConnection& cc = *courierConnection_;
    kCourierIncomingLog.info("%{public}s: Received successful keep-alive ack on interface %{public}s: %@", environment_.name(),
                             interfaceName(interface), common::Value(m));
    storeKeepAliveAckTimeOnInterface(interface);
    cc.clearKeepAliveResponseTimerOnInterface(interface);
    if (!cc.isConnectedOnInterface(interface))
        kCourierIncomingLog.info("%{public}s received keepAlive for interface %{public}s that is no longer connected, ignoring.",
                  environment_.name(), interfaceName(interface));
    else updateWiFiKeepAliveIntervalIfNecessary(interface);
}

void ZEPCourier::handleKeepAliveResponseMessage(const common::Dictionary& m, std::int64_t interface) {
    ZEPCourierConnection& cc = *courierConnection_;
    cc.clearKeepAliveResponseTimerOnInterface(interface);
    const auto value = uintOf(m, key::ZEPProtocolKeepAliveResponseKey);
    kCourierIncomingLog.info("%{public}s: Received keep-alive response %lld on interface %{public}s: %@", environment_.name(),
                             value ? static_cast<long long>(*value) : -1LL, interfaceName(interface), common::Value(m));
    if (!cc.isConnectedOnInterface(interface)) {
        kCourierIncomingLog.info("%{public}s received keepAlive for interface %{public}s that is no longer connected, ignoring.",
                  environment_.name(), interfaceName(interface));
        return;
    }
    if (value) {
        switch (*value) {
        case 0:
            submitKeepAliveTLMOnInterface(interface, true);
            performKeepAliveOnInterface(interface, false, 0);
            return updateWiFiKeepAliveIntervalIfNecessary(interface);
        case 1: return delayedPerformKeepAliveOnInterface(interface);
        case 2: return performKeepAliveOnInterface(interface, false, 1);
        case 3:
        case 4:
            cc.setKeepAliveV2Supported(false, interface);
            cc.setKeepAliveGracePeriod(0, interface);
            return performKeepAliveOnInterface(interface, false, 2);
        default: return;
        }
    }
    if (cc.keepAliveV2SupportedOnInterface(interface)) {
        cc.setKeepAliveV2Supported(false, interface);
        performKeepAliveOnInterface(interface, false, 2);
        return;
    }
    storeKeepAliveAckTimeOnInterface(interface);
    cc.resumeManagerWithAction(0, interface);
    updateWiFiKeepAliveIntervalIfNecessary(interface);
    if (cc.lastKeepAliveActionOnInterface(interface) == 0) submitKeepAliveTLMOnInterface(interface, true);
}

void ZEPCourier::courierConnectionKeepAliveResponseTimerFired(ZEPCourierConnection& cc, std::int64_t interface) {
    kCourierIncomingLog.info("%{public}s: Keep-alive response timer fired onInterface %{public}s. Keep-alive failed. Connected on %lu interfaces. "
                             "Current link quality: %lld",
                             environment_.name(), interfaceName(interface), static_cast<unsigned long>(cc.countConnectedInterfaces()),
                             static_cast<long long>(linkQualityForInterface(interface)));
    cc.clearKeepAliveResponseTimerOnInterface(interface);
    if (!cc.keepAliveV2SupportedOnInterface(interface)) submitKeepAliveTLMOnInterface(interface, false);
    ZEPTLMLogPushConnectionDisconnected(std::nullopt, connectionTypeForInterface(interface), linkQualityOf(interface), 3, 0, 0.0);
    handleConnectionFailureOnInterface(interface, false);
}

void ZEPCourier::resetKeepAliveOnInterface(std::int64_t interface) {
    if (courierConnection_->keepAliveV2SupportedOnInterface(interface)) return delayedPerformKeepAliveOnInterface(interface);
    courierConnection_->clearKeepAliveResponseTimerOnInterface(interface);
    courierConnection_->updateConnectionManagerKeepAliveIntervalOnInterface(interface);
}

void ZEPCourier::delayedPerformKeepAliveOnInterface(std::int64_t interface) {
    if (interface != 0 && interface != 1) {
        kCourierIncomingLog.info("%{public}s asked to perform delayed keep alive with invalid interface %{public}s", environment_.name(),
                  interfaceName(interface));
        return;
    }
    auto& device = platform::device::Device::shared();
    if (delayedKeepAlivePowerAssertion_) (void)device.releaseAssertion(*delayedKeepAlivePowerAssertion_);
    delayedKeepAlivePowerAssertion_.reset();
    if (auto id = device.createAssertion("PreventUserIdleSystemSleep", "ZEPCourier(tcpStream:dataReceived:)", 60)) delayedKeepAlivePowerAssertion_ = *id;
    platform::Timer& timer = delayedKeepAlive_[interface];
    if (timer) timer.cancel();
    std::weak_ptr<bool> alive = alive_;
    timer = platform::Timer::start(
        platform::Queue::main(), std::chrono::seconds(5), platform::Repeat::Once,
        [this, alive, interface] {
            if (alive.expired()) return;
            delayedKeepAlive_[interface].cancel();
            delayedKeepAlive_[interface] = {};
            if (courierConnection_->isConnectedOnInterface(interface)) performKeepAliveOnInterface(interface, false, 2);
            if (delayedKeepAlivePowerAssertion_)
                (void)platform::device::Device::shared().releaseAssertion(*delayedKeepAlivePowerAssertion_);
            delayedKeepAlivePowerAssertion_.reset();
        },
        platform::Clock::Continuous);
}

void ZEPCourier::handleFlushMessage(const common::Dictionary& m, std::int64_t interface) {
    const std::uint64_t length = uintOf(m, key::ZEPProtocolFlushWantPaddingKey).value_or(0);
    kCourierIncomingLog.info("%{public}s: Received flush message %@ with paddingLength %lu onInterface: %{public}s", environment_.name(),
                             common::Value(m), static_cast<unsigned long>(length), interfaceName(interface));
    if (length == 0) return;
    kCourierIncomingLog.info("%{public}s Sending flush response message with padding length %lu", environment_.name(),
              static_cast<unsigned long>(length));
    courierConnection_->sendFlushResponseMessage(static_cast<std::uint16_t>(length), interface);
}

}  // namespace zepd
