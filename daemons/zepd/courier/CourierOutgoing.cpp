// What the courier sends on its clients' behalf: their messages to the server with the
// server's answers, and the per-app token requests with theirs.
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/courier/ZEPTokenStore.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPPowerLog.h"
#include "daemons/zepd/metrics/ZEPMetricLogging.h"
#include "platform/notify/Notify.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/store/ZEPMessageStoreWorker.h"
#include "platform/push/PushProtocol.h"

namespace zepd {

namespace {

const common::Log kCourierOutgoingLog{"com.tamsor.zepd", "courier"};
using Trace = platform::push::OutgoingMessageCheckpointTrace;

common::Result<common::Bytes> jsonOf(const common::Dictionary& userInfo) {
    TRY_ASSIGN(auto text, common::plist::writeJson(common::Value(userInfo)));
    return common::Bytes(text.begin(), text.end());
}

// The server's delivery status as the sender's result; code 0 is success.
common::Error resultForDeliveryStatus(std::uint64_t status) {
    switch (status) {
    case 0: return ZEPPushError(0, "Message acknowledged by server");
    case 1: return ZEPPushError(6, "Server is busy");
    case 3: return ZEPPushError(2, "Server rejected message as invalid");
    case 5: return ZEPPushError(6, "Server is undergoing maintenance");
    default: return ZEPPushError(1, "Server rejected message (" + std::to_string(status) + ")");
    }
}

}  // namespace

// A client connection as the sender of its messages.
class ZEPCourier::ServerOriginator final : public ZEPOutgoingMessageOriginator {
public:
    explicit ServerOriginator(std::weak_ptr<ZEPConnectionServer> server) : server_(std::move(server)) {}
    void handleResultForSendingOutgoingMessage(const std::optional<common::Error>& error,
                                               const platform::push::OutgoingMessage& message) override {
        auto server = server_.lock();
        if (!server) return;
        std::optional<common::Bytes> trace;
        if (message.checkpointTrace)
            if (auto archived = platform::push::archiveCheckpointTrace(*message.checkpointTrace)) trace = std::move(*archived);
        server->handleResultForSendingOutgoingMessageWithID(error, message.identifier, std::move(trace));
    }
    std::optional<common::Bytes> publicToken() const override {
        auto server = server_.lock();
        return server ? server->publicToken() : std::nullopt;
    }
    bool isConnected() const override {
        auto server = server_.lock();
        return server && server->isConnected();
    }
    std::string description() const override {
        auto server = server_.lock();
        return server ? server->description() : "(gone)";
    }
    const ZEPConnectionServer* server() const { return server_.lock().get(); }

private:
    std::weak_ptr<ZEPConnectionServer> server_;
};

void ZEPCourier::connectionDidReceiveOutgoingMessageToSend(ZEPConnectionServer& server, platform::push::OutgoingMessage message) {
    kCourierOutgoingLog.info("%{public}s: Received outgoing message %lu to send with topic '%{public}s', timeout %lu, critical %{public}s, "
              "identifier %lu, and userInfo '%{private}@'",
              environment_.name(), static_cast<unsigned long>(message.identifier), message.topic.value_or("(null)"),
              static_cast<unsigned long>(message.timeout), message.critical ? "YES" : "NO",
              static_cast<unsigned long>(message.identifier), common::Value(message.userInfo));
    noteChirraDeliveryReceiptIfNecessary(message);
    const std::string topic = message.topic.value_or("");
    if (!listensTo(server.enabledTopics(), topic) && !listensTo(server.opportunisticTopics(), topic)) {
        kCourierOutgoingLog.info("%{public}s: Dropping outgoing message %lu because topic is not enabled '%{public}s'", environment_.name(),
                  static_cast<unsigned long>(message.identifier), topic);
        server.handleResultForSendingOutgoingMessageWithID(ZEPPushError(2, "Topic not enabled"), message.identifier);
        return;
    }
    if (message.checkpointTrace) message.checkpointTrace->start(std::string(Trace::kMessageOnQueue));
    auto& originator = originators_[&server];
    if (!originator || !originator->server()) originator = std::make_shared<ServerOriginator>(server.weak_from_this());
    if (sendThroughProxyMasterIfActive(originator, message)) return;
    enqueueMessage(std::move(message), originator, server.processNameWithLabels(true));
}

void ZEPCourier::enqueueMessage(platform::push::OutgoingMessage message, const std::shared_ptr<ZEPOutgoingMessageOriginator>& originator,
                                const std::string& originatorName) {
    const bool connected = courierConnection_->countConnectedInterfaces() > 0;
    if (!outgoingMessageQueue_.enqueueOutgoingMessage(std::move(message), originator)) return;
    if (enabled_ && connected) {
        sendQueuedOutgoingMessages();
        return;
    }
    kCourierOutgoingLog.info("%{public}s: Connecting because there is a queued outgoing message for %{public}s", environment_.name(),
              originatorName);
    adjustConnection();
}

void ZEPCourier::connectionDidReceiveCancellationForOutgoingMessageWithID(ZEPConnectionServer& server, std::uint64_t messageID) {
    outgoingMessageQueue_.cancelOutgoingMessageWithID(messageID, [&](const ZEPOutgoingMessageOriginator& o) {
        // The queue also holds the paired devices' and the courier's own messages.
        const auto* sender = dynamic_cast<const ServerOriginator*>(&o);
        return sender && sender->server() == &server;
    });
}

// The queue lives in memory; what the store holds of an earlier run is marked unsent.
void ZEPCourier::processStoredOutgoingMessages() {
    kCourierOutgoingLog.info("%{public}s _processStoredOutgoingMessages - marking outgoing messages as unsent so they can be processed (we "
                             "terminated before they were acknowledged).",
                             environment_.name());
    ZEPMessageStoreWorker::shared().performBlock([](ZEPMessageStore& store) {
        if (auto marked = store.markAllOutgoingMessagesAsUnsent(); !marked)
            kCourierOutgoingLog.error("Cannot mark the stored outgoing messages unsent: %@", marked.error());
    });
}

void ZEPCourier::sendQueuedOutgoingMessages() { sendQueuedOutgoingMessagesForTokenState(nullptr); }

void ZEPCourier::sendQueuedOutgoingMessagesForTokenState(const ZEPOutgoingMessageOriginator* originator) {
    const std::vector<ZEPQueuedOutgoingMessage*> messages = outgoingMessageQueue_.outgoingMessagesToSendForTokenState(originator);
    if (messages.empty()) return;
    const std::optional<std::string> tokenName = originator ? originator->tokenName() : std::nullopt;
    kCourierOutgoingLog.info("%{public}s: Sending queued messages for user %{public}s", environment_.name(),
                             tokenName.value_or("(null)"));
    for (ZEPQueuedOutgoingMessage* m : messages) {
        if (m->originator && m->originator->isConnected()) {
            sendOutgoingMessage(*m);
            continue;
        }
        kCourierOutgoingLog.info("%{public}s: Tried to send outgoing message %lu but it's not connected yet, {Originator:%{public}s}",
                                 environment_.name(), static_cast<unsigned long>(m->message.identifier),
                                 m->originator ? m->originator->description() : "(null)");
    }
}

void ZEPCourier::sendOutgoingMessage(ZEPQueuedOutgoingMessage& queued) {
    const platform::push::OutgoingMessage& m = queued.message;
    const bool plistFormat = m.payloadFormat == platform::push::kPayloadFormatPropertyList;
    common::Result<common::Bytes> payload = plistFormat ? common::plist::writeBinary(common::Value(m.userInfo)) : jsonOf(m.userInfo);
    if (m.checkpointTrace) ZEPEndCheckpoint(kCourierOutgoingLog, *m.checkpointTrace, Trace::kMessageOnQueue);
    if (!payload) {
        kCourierOutgoingLog.info("%{public}s: Dropping outgoing message %lu because it could not be encoded in JSON", environment_.name(),
                  static_cast<unsigned long>(m.identifier));
        return outgoingMessageQueue_.handleErrorSendingOutgoingMessage(queued, ZEPPushError(2, "Message could not be encoded in JSON"));
    }
    const common::Bytes& bytes = *payload;
    const std::uint64_t limit = largeMessageSize();
    if (limit != 0 && limit < bytes.size()) {
        kCourierOutgoingLog.info("%{public}s: Dropping outgoing message %lu because its length of %lu bytes is larger than %lu bytes",
                  environment_.name(), static_cast<unsigned long>(m.identifier), static_cast<unsigned long>(bytes.size()),
                  static_cast<unsigned long>(limit));
        return outgoingMessageQueue_.handleErrorSendingOutgoingMessage(queued, ZEPPushError(2, "Message too large"));
    }
    queued.payloadLength = bytes.size();
    if (m.checkpointTrace && !m.checkpointTrace->checkpointNamed(Trace::kWaitForACK))
        m.checkpointTrace->start(std::string(Trace::kWaitForACK));
    const std::int64_t interface = courierConnection_->preferredInterface();
    // A channel whose interface went away cannot carry it: renew the connection, keep it queued.
    if (const auto* monitor = interfaceMonitorOnInterface(interface);
        monitor && courierConnection_->isConnectedOnInterface(interface) && !monitor->isInterfaceUsable()) {
        kCourierOutgoingLog.info("%{public}s Trying to send outgoing message %lu but connected interface %{public}s is not reachable", environment_.name(),
                  static_cast<unsigned long>(m.identifier), ZEPInterfaceToNSString(interface));
        disconnectStreamForInterface(interface);
        adjustConnection();
        return;
    }
    std::optional<common::Bytes> token = queued.originator ? queued.originator->publicToken() : std::nullopt;
    if (token && token == cachedPublicToken_) token.reset();  // the device itself is the sender
    kCourierOutgoingLog.info("%{public}s: Sending outgoing message %lu onInterface: %{public}s. Connected on %lu interfaces. Current link quality: "
              "%lld",
              environment_.name(), static_cast<unsigned long>(m.identifier), ZEPInterfaceToNSString(interface),
              static_cast<unsigned long>(courierConnection_->countConnectedInterfaces()),
              static_cast<long long>(linkQualityForInterface(interface)));
    const std::uint32_t wireIdentifier = queued.wireIdentifier;
    const std::string topic = m.topic.value_or("");
    const std::int64_t priority = m.priority;
    if (courierConnection_->sendMessage(ZEPCopyHashForString(topic), wireIdentifier, bytes, token, plistFormat,
                                        outgoingMessageQueue_.lastReversePushRTTMillisecondsOnInterface(interface), interface))
        outgoingMessageQueue_.handleSentOutgoingMessage(queued, interface);
    else outgoingMessageQueue_.handleErrorSendingOutgoingMessage(queued, ZEPPushError(2, "Message can't be encoded"));
    // Sending costs power like receiving.
    notePush();
    ZEPCourierConnection& cc = *courierConnection_;
    ZEPPowerLog("PushMessageSend", {{"ConnectionType", common::Value(interface == 0 ? "wwan" : "wifi")},
                                    {"ServerHostname", common::Value(cc.serverHostnameForInterface(interface).value_or(""))},
                                    {"ServerIP", common::Value(cc.serverIPAddressForInterface(interface).value_or(""))},
                                    {"LinkQuality", common::Value(linkQualityForInterface(interface))},
                                    {"MessageIdentifier", common::Value(static_cast<std::uint64_t>(wireIdentifier))},
                                    {"Topic", common::Value(topic)},
                                    {"Priority", common::Value(priority)}});
    (void)platform::notify::post("ZEPDidSendMessageMessage");
}

void ZEPCourier::handleOutgoingMessageAcknowledgment(const common::Dictionary& message, std::int64_t interface) {
    // An acknowledgement proves the channel alive.
    courierConnection_->clearKeepAliveResponseTimerOnInterface(interface);
    const std::uint64_t status = uintOf(message, key::ZEPProtocolDeliveryStatusKey).value_or(0);
    kCourierOutgoingLog.info("%{public}s: Received ack for outgoing message with delivery status %ld", environment_.name(),
                             static_cast<long>(status));
    const auto* monitor = interfaceMonitorOnInterface(interface);
    outgoingMessageQueue_.handleAcknowledgmentForOutgoingMessageWithResult(
        resultForDeliveryStatus(status), interface, monitor ? monitor->interfaceIdentifier() : -1,
        monitor && monitor->linkQuality() ? *monitor->linkQuality() : 0, dualChannelState());
}

// What the outgoing queue's time-outs decide.

bool ZEPCourier::shouldForceShortTimeouts() { return courierConnection_->countConnectedInterfaces() > 1; }

void ZEPCourier::outgoingMessageQueueRequestCriticalMessageFlush(std::uint16_t paddingLength) {
    kCourierOutgoingLog.info("%{public}s outgoingMessageQueueRequestCriticalMessageFlush %p withPaddingLength %lu", environment_.name(),
              static_cast<const void*>(&outgoingMessageQueue_), static_cast<unsigned long>(paddingLength));
    if (courierConnection_->countConnectedInterfaces() > 0) performFlushWithPaddingLength(paddingLength);
}

// At most one reconnect a minute for late critical acknowledgements; a running attempt is left alone.
void ZEPCourier::outgoingMessageQueueLateAcknowledgmentForCriticalOutgoingMessage(const ZEPQueuedOutgoingMessage& message) {
    ZEPCourierConnection& cc = *courierConnection_;
    const double now = basic_system_time();
    const double since = now - lastLateCriticalOutgoingMessageAcknowledgmentReconnectTime_;
    if (lastLateCriticalOutgoingMessageAcknowledgmentReconnectTime_ != 0 && since >= 0 && since < 60) return;
    const auto identifier = static_cast<unsigned long>(message.message.identifier);
    if (networkMonitor_->shouldUseDualMode()) {
        kCourierOutgoingLog.info("%{public}s: ack for critical outgoing message %lu is late. It was sent over %{public}s.", environment_.name(),
                  identifier, ZEPInterfaceToNSString(message.sendInterface));
        if (!cc.hasConnectionEstablishTimerOnInterface(message.sendInterface)) {
            disconnectStreamForInterface(message.sendInterface);
            adjustConnection();
        }
        return;
    }
    if (cc.hasConnectionEstablishTimerOnInterface(0) || cc.hasConnectionEstablishTimerOnInterface(1)) {
        kCourierOutgoingLog.info("%{public}s: An acknowledgement for critical outgoing message %lu is late and we are in the middle of a connection "
                  "attempt - leaving it open.",
                  environment_.name(), identifier);
        return;
    }
    ZEPAlert("Late critical ack, reconnecting");
    kCourierOutgoingLog.info("%{public}s: Reconnecting because an acknowledgement for critical outgoing message %lu is late", environment_.name(),
              identifier);
    if (!adjustConnection(cc.nextConnectionAttemptInterface())) {
        disconnectAllStreams();
        adjustConnection(cc.nextConnectionAttemptInterface());
    }
    lastLateCriticalOutgoingMessageAcknowledgmentReconnectTime_ = now;
}

// While both channels are up messages go on NonCellular; a slow one drops it.
void ZEPCourier::outgoingMessageQueueShortMessageTimeoutExceeded() {
    if (courierConnection_->countConnectedInterfaces() != 2) return;
    kCourierOutgoingLog.info("%{public}s: outgoing message exceeded the short time-out with two channels up, dropping NonCellular",
              environment_.name());
    disconnectStreamForInterface(kZEPInterfaceNonCellular);
}

// Per-app token requests.

void ZEPCourier::handleAppTokenGenerateResponse(const common::Dictionary& message, std::int64_t interface) {
    kCourierOutgoingLog.info("%{public}s: Received app token generate response %@", environment_.name(), common::Value(message));
    tokenRequestQueue_.handleResponseForPendingItem(message, std::nullopt, interface);
}

}  // namespace zepd
