// Messages between the courier and its clients: fake pushes of internal builds, delivery to
// matching clients, acknowledgements and receipts, and outgoing messages.
#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/store/ZEPMessageStoreWorker.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "platform/push/PushProtocol.h"

namespace zepd {

namespace {

const common::Log kCourierMessagesLog{"com.tamsor.zepd", "courier"};

}  // namespace

void ZEPCourier::connectionDidReceiveFakeMessageToSend(ZEPConnectionServer&, platform::push::OutgoingMessage message) {
    if (!message.topic) {
        kCourierMessagesLog.info("%{public}s: Received fake message with missing topic %{public}s", environment_.name(), message.description());
        return;
    }
    notePush();
    kCourierMessagesLog.info("%{public}s: Delivering fake message for topic '%{public}s'", environment_.name(), *message.topic);
    platform::push::IncomingMessage incoming;
    incoming.topic = message.topic;
    incoming.userInfo = message.userInfo;
    incoming.correlationIdentifier = message.correlationIdentifier;
    incoming.timestamp = message.timestamp ? message.timestamp : std::optional<common::Date>(common::now());
    for (const auto& c : connections_) {
        if (!listensTo(c->enabledTopics(), *message.topic) && !listensTo(c->opportunisticTopics(), *message.topic)) continue;
        incoming.token = c->publicToken();
        kCourierMessagesLog.info("Assigning a token to the fake message. Token being assigned: %{private}@, topic of the fake message: "
                  "%{public}s",
                  incoming.token ? common::Value(*incoming.token) : common::Value(), *message.topic);
    }
    if (message.priority == platform::push::kLowPriority) {
        incoming.priority = platform::push::kLowPriority;
        processLowPriorityIncomingMessage(std::move(incoming));
        return;
    }
    notifyForIncomingMessage(incoming);
}

void ZEPCourier::notifyForIncomingMessage(const platform::push::IncomingMessage& message, ZEPConnectionServer* only) {
    platform::push::IncomingMessageCheckpointTrace trace;
    trace.start(std::string(platform::push::IncomingMessageCheckpointTrace::kSendToClient));
    bool matched = false;
    const std::string topic = message.topic.value_or("");
    const auto candidates = connections_;
    for (const auto& c : candidates) {
        if (only && c.get() != only) continue;
        if (c->publicToken() != message.token) continue;
        if (!listensTo(c->enabledTopics(), topic) && !listensTo(c->opportunisticTopics(), topic)) continue;
        c->handleReceivedMessage(message, &trace);
        matched = true;
    }
    if (only || matched) return;
    kCourierMessagesLog.info("%{public}s found no listeners for message %{public}s with topic %{public}s. Cleaning up message.",
              environment_.name(), message.description(), topic);
    connectionHandleAckIncomingMessageWithGuid(nullptr, message.guid, std::nullopt, std::nullopt);
}

void ZEPCourier::connectionHandleAckIncomingMessageWithGuid(ZEPConnectionServer*, const std::optional<std::string>& guid,
                                                            const std::optional<std::string>& topic,
                                                            const std::optional<common::Bytes>& tracingUUID) {
    if (guid)
        ZEPMessageStoreWorker::shared().performBlock([guid = *guid](ZEPMessageStore& store) {
            if (auto deleted = store.deleteIncomingMessageWithGUID(guid); !deleted)
                kCourierMessagesLog.error("Cannot delete the stored message %{public}s: %@", guid, deleted.error());
        });
    if (tracingUUID) sendMessageTracingAck(topic, *tracingUUID, 1);
    schedulePendingWorkUpdate();
}

void ZEPCourier::handleIncomingMessageReceiptWithTopic(const std::optional<std::string>& topic,
                                                       const std::optional<common::Bytes>& tracingUUID) {
    if (tracingUUID) sendMessageTracingAck(topic, *tracingUUID, 2);
}

void ZEPCourier::sendMessageTracingAck(const std::optional<std::string>& topic, const common::Bytes& tracingUUID, int status) {
    if (isProxyMasterActive()) {
        // The paired device's connection carries several devices' traffic: the token says whose it is.
        proxyMaster_->sendMessageTracingAck(static_cast<std::uint32_t>(status), topic, tracingUUID, publicToken());
        return;
    }
    const std::int64_t interface = courierConnection_->preferredInterface();
    if (interface == kZEPInterfaceNone) {
        const char* kind = status == 1 ? "framework" : "application";
        kCourierMessagesLog.error("%{public}s trying to send message tracing %{public}s ack but we currently don't have connected interface. "
                   "{topic: %{public}s; tracingUUID: %@}",
                   environment_.name(), kind, topic.value_or("(null)"), common::Value(tracingUUID));
        return;
    }
    courierConnection_->sendMessageTracingAck(topic.value_or(""), tracingUUID, static_cast<std::uint8_t>(status), std::nullopt,
                                              interface);
}

}  // namespace zepd
