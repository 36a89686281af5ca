#include "daemons/zepd/daemon/ClientRequests.h"

#include "common/log/Log.h"
#include "daemons/zepd/daemon/ClientIdentity.h"
#include "daemons/zepd/daemon/PeerContext.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPDaemon.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/push/PushProtocol.h"

namespace zepd {

namespace {

const common::Log kClientRequestsLog{"com.tamsor.zepd", "clients"};
// The internal-only requests answer to their own subsystem, which internal policies name.
const common::Log kSecurityLog{"com.tamsor.zepd-security", "clients"};

namespace keys = platform::push::keys;
using common::Value;
using platform::ipc::Connection;
using platform::ipc::Message;
using platform::push::MessageType;

// Types below 25 that need the connection entitlement: 0, 8, 9, 10, 12, 13, 17, 19, 20, 21, 22, 24.
constexpr std::uint32_t kEntitledTypesMask = (1u << 0) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 12) | (1u << 13) |
                                             (1u << 17) | (1u << 19) | (1u << 20) | (1u << 21) | (1u << 22) | (1u << 24);

std::optional<std::string> stringOf(const Value& body, std::string_view key) {
    const std::string* s = body.stringAt(key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}
std::optional<common::Bytes> dataOf(const Value& body, std::string_view key) {
    const common::Bytes* d = body.dataAt(key);
    return d ? std::optional<common::Bytes>(*d) : std::nullopt;
}
std::optional<bool> flagOf(const Value& body, std::string_view key) {
    const Value* v = body.find(key);
    return v && v->isBool() ? v->asBool() : std::nullopt;
}

Value arrayOf(const std::optional<TopicSet>& topics) {
    common::Array a;
    if (topics)
        for (const auto& t : *topics) a.emplace_back(t);
    return Value(std::move(a));
}

// A list is taken only when it is an array of strings; the topics the peer may not use are
// dropped from it.
std::optional<TopicSet> topicListOf(const Value& body, std::string_view key, const ZEPTopicPolicy& policy, pid_t pid) {
    const Value* v = body.find(key);
    if (!v) return std::nullopt;
    if (!v->array()) {
        kClientRequestsLog.error("Peer connection [pid=%d] sent %{public}s that is not a list", pid, std::string(key));
        return std::nullopt;
    }
    TopicSet topics;
    for (const Value& t : *v->array()) {
        if (!t.string()) {
            kClientRequestsLog.error("Peer connection [pid=%d] sent %{public}s holding a value that is not a topic", pid, std::string(key));
            return std::nullopt;
        }
        if (policy.allows(*t.string())) topics.insert(*t.string());
        else kClientRequestsLog.error("Peer connection [pid=%d] may not use the topic %{public}s", pid, *t.string());
    }
    return topics;
}

void applyTopics(ZEPConnectionServer& server, const Message& message, Value& reply) {
    const ZEPTopicPolicy policy(message.peer());
    const Value& body = message.body();
    const pid_t pid = message.peer().pid();
    server.setEnabledTopics(topicListOf(body, keys::kEnabledTopics, policy, pid),
                            topicListOf(body, keys::kIgnoredTopics, policy, pid),
                            topicListOf(body, keys::kOpportunisticTopics, policy, pid));
    reply.set(std::string(keys::kEnabledTopics), arrayOf(server.enabledTopics()));
    reply.set(std::string(keys::kIgnoredTopics), arrayOf(server.ignoredTopics()));
    reply.set(std::string(keys::kOpportunisticTopics), arrayOf(server.opportunisticTopics()));
}

void applyCriticalReliability(ZEPConnectionServer& server, const Value& body, Value& reply) {
    if (auto flag = flagOf(body, keys::kEnableCriticalReliability)) server.setEnableCriticalReliability(*flag);
    reply.set(std::string(keys::kEnableCriticalReliability), Value(server.enableCriticalReliability()));
}

void applyAppLaunchStats(ZEPConnectionServer& server, const Value& body, Value& reply) {
    if (auto flag = flagOf(body, keys::kUsesAppLaunchStats)) server.setUsesAppLaunchStats(*flag);
    reply.set(std::string(keys::kUsesAppLaunchStats), Value(server.usesAppLaunchStats()));
}

void applyStatusNotifications(ZEPConnectionServer& server, const Value& body, Value& reply) {
    if (auto flag = flagOf(body, keys::kEnableStatusNotifications)) server.setEnableStatusChangeNotifications(*flag);
    reply.set(std::string(keys::kEnableStatusNotifications), Value(server.enableStatusChangeNotifications()));
}

void handleSetup(const Connection& peer, const Message& message, ZEPDaemon& daemon) {
    daemon.receivedClientConnection();
    const Value& body = message.body();
    const std::string environmentName = stringOf(body, keys::kEnvironmentName).value_or("");
    const std::optional<std::string> portName = stringOf(body, keys::kPortName);
    const std::optional<std::string> processName = stringOf(body, keys::kProcessName);
    const bool isBundleId = flagOf(body, keys::kPortNameIsBundleId).value_or(false);
    kClientRequestsLog.info("SetupConnection: env=%{public}s portName=%{public}s (portNameIsBundleId=%d)", environmentName,
              portName.value_or("(null)"), isBundleId ? 1 : 0);

    std::shared_ptr<ZEPConnectionServer> server;
    if (portName && !ZEPPeerOwnsPortName(message.peer(), *portName, isBundleId)) {
        kClientRequestsLog.error("Peer connection [pid=%d] may not register the port name %{public}s", message.peer().pid(), *portName);
    } else {
        server = daemon.getConnectionServerForEnvironment(environmentName, portName, processName, isBundleId, peer);
    }
    if (server) server->setProcessName(processName);

    auto reply = message.createReply();
    if (!reply) return;
    Value& out = reply->body();
    if (!server) {
        out.set(std::string(keys::kEnabledTopics), arrayOf(std::nullopt));
        out.set(std::string(keys::kIgnoredTopics), arrayOf(std::nullopt));
        out.set(std::string(keys::kOpportunisticTopics), arrayOf(std::nullopt));
        for (auto key : {keys::kEnableCriticalReliability, keys::kUsesAppLaunchStats, keys::kEnableStatusNotifications,
                         keys::kIsConnected})
            out.set(std::string(key), Value(false));
        out.set(std::string(keys::kMessageSize), Value::uint64(0));
        out.set(std::string(keys::kLargeMessageSize), Value::uint64(0));
        std::move(*reply).send();
        return;
    }
    applyTopics(*server, message, out);
    applyCriticalReliability(*server, body, out);
    applyAppLaunchStats(*server, body, out);
    applyStatusNotifications(*server, body, out);
    if (server->publicToken()) out.set(std::string(keys::kPublicToken), Value(*server->publicToken()));
    out.set(std::string(keys::kMessageSize), Value::uint64(server->messageSize()));
    out.set(std::string(keys::kLargeMessageSize), Value::uint64(server->largeMessageSize()));
    out.set(std::string(keys::kIsConnected), Value(server->isConnected()));
    std::move(*reply).send();
    server->connectionHandshakeDidComplete();
}

std::optional<platform::push::OutgoingMessage> outgoingMessageOf(const Value& body) {
    const common::Dictionary* dictionary = body.dictionaryAt(keys::kMessage);
    if (!dictionary) return std::nullopt;
    return platform::push::OutgoingMessage::fromDictionary(*dictionary);
}

void handleSendOutgoingMessage(ZEPConnectionServer& server, const Message& message) {
    auto outgoing = outgoingMessageOf(message.body());
    if (auto reply = message.createReply()) {
        reply->body().set(std::string(keys::kSuccess), Value(outgoing.has_value()));
        std::move(*reply).send();
    }
    if (!outgoing) {
        kClientRequestsLog.error("ZEPXPCSendOutgoingMessageEvent requestMessage %{private}@ failed!", message.body());
        return;
    }
    kClientRequestsLog.info("ZEPXPCSendOutgoingMessageEvent constructing zepMessage with dict %{private}@",
              Value(outgoing->dictionaryRepresentation()));
    if (auto checkpoint = dataOf(message.body(), keys::kCheckpoint)) {
        auto trace = platform::push::unarchiveOutgoingCheckpointTrace(*checkpoint);
        if (trace) outgoing->checkpointTrace = *trace;
        else kClientRequestsLog.error("Cannot read the checkpoint of message %llu: %@", static_cast<unsigned long long>(outgoing->identifier),
                        trace.error());
    }
    if (outgoing->checkpointTrace)
        ZEPEndCheckpoint(kClientRequestsLog, *outgoing->checkpointTrace, platform::push::OutgoingMessageCheckpointTrace::kSendToDaemon);
    server.handleSendOutgoingMessage(std::move(*outgoing));
}

void handleFakeMessage(ZEPConnectionServer& server, const Message& message, ZEPDaemon& daemon) {
    if (!daemon.allowsInternalSecurityPolicies(kSecurityLog.subsystem())) {
        kSecurityLog.error("ZEPXPCSendFakeMessageEvent not allowed on non-internal build");
        // No answer: the reply is dropped unsent, which fails the sender's wait at once.
        (void)message.createReply();
        return;
    }
    auto outgoing = outgoingMessageOf(message.body());
    if (auto reply = message.createReply()) {
        reply->body().set(std::string(keys::kSuccess), Value(outgoing.has_value()));
        std::move(*reply).send();
    }
    if (!outgoing) {
        kClientRequestsLog.error("ZEPXPCSendFakeMessageEvent requestMessage %{private}@ failed!", message.body());
        return;
    }
    server.handleFakeMessage(std::move(*outgoing));
}

ZEPCourier* productionCourier(ZEPDaemon& daemon) {
    return daemon.courierForEnvironmentName(std::string(platform::push::kEnvironmentProduction));
}

// Requests that need the connection entitlement and no server.
void dispatchDaemonRequest(std::uint32_t type, const Connection& peer, const Message& message, ZEPDaemon& daemon) {
    if (type == static_cast<std::uint32_t>(MessageType::SetupConnection)) return handleSetup(peer, message, daemon);
    // 19 to 24 are accepted and ignored (their sender's wait is answered after dispatch).
    if (type >= 19) return;
    auto reply = message.createReply();
    if (!reply) return;
    Value& out = reply->body();
    const Value& body = message.body();
    switch (static_cast<MessageType>(type)) {
    case MessageType::HasIdentity: {
        ZEPCourier* courier = daemon.courierForEnvironmentName(stringOf(body, keys::kEnvironmentName));
        out.set(std::string(keys::kHasIdentity), Value(courier && courier->hasIdentity()));
        break;
    }
    case MessageType::ServerTime: {
        ZEPCourier* courier = productionCourier(daemon);
        out.set(std::string(keys::kServerTime), Value(courier ? courier->serverTime() : basic_system_time()));
        break;
    }
    case MessageType::ZuvRegion: {
        ZEPCourier* courier = productionCourier(daemon);
        if (courier && courier->latestZuvRegion()) out.set(std::string(keys::kZuvRegion), Value(*courier->latestZuvRegion()));
        break;
    }
    case MessageType::KeepAliveInterval:
        out.set(std::string(keys::kKeepAliveInterval),
                Value(daemon.keepAliveIntervalForEnvironment(stringOf(body, keys::kEnvironmentName))));
        break;
    case MessageType::RequestConnections:
        kClientRequestsLog.info("Requesting courier connections");
        daemon.requestCourierConnections();
        break;
    case MessageType::InvalidIdentity:
        kClientRequestsLog.info("Processing invalid identity.");
        daemon.invalidateDeviceIdentity();
        break;
    default: return;
    }
    std::move(*reply).send();
}

void dispatchServerRequest(std::uint32_t type, ZEPConnectionServer& server, const Message& message, ZEPDaemon& daemon) {
    const Value& body = message.body();
    switch (static_cast<MessageType>(type)) {
    case MessageType::SetTopics:
    case MessageType::SetCriticalReliability:
    case MessageType::SetStatusNotifications:
    case MessageType::SetUsesAppLaunchStats: {
        auto reply = message.createReply();
        if (!reply) return;
        if (type == static_cast<std::uint32_t>(MessageType::SetTopics)) applyTopics(server, message, reply->body());
        else if (type == static_cast<std::uint32_t>(MessageType::SetCriticalReliability))
            applyCriticalReliability(server, body, reply->body());
        else if (type == static_cast<std::uint32_t>(MessageType::SetStatusNotifications))
            applyStatusNotifications(server, body, reply->body());
        else applyAppLaunchStats(server, body, reply->body());
        std::move(*reply).send();
        return;
    }
    case MessageType::SendOutgoingMessage: return handleSendOutgoingMessage(server, message);
    case MessageType::SendFakeMessage: return handleFakeMessage(server, message, daemon);
    case MessageType::CancelOutgoingMessage: {
        auto id = body.int64At(keys::kMessageID);
        server.handleCancelOutgoingMessageWithID(id && *id > 0 ? static_cast<std::uint64_t>(*id) : 0);
        return;
    }
    case MessageType::RequestAppToken:
    case MessageType::InvalidateAppToken: {
        const bool request = type == static_cast<std::uint32_t>(MessageType::RequestAppToken);
        auto topic = stringOf(body, keys::kTopic);
        auto identifier = stringOf(body, keys::kIdentifier);
        if (!topic || !identifier) {
            kClientRequestsLog.info(request ? "ZEPXPCRequestAppTokenEvent requestMessage %{private}@ failed"
                              : "ZEPXPCInvalidateAppTokenEvent requestMessage %{private}@ failed",
                      body);
            return;
        }
        if (!ZEPTopicPolicy(message.peer()).allows(*topic)) {
            kClientRequestsLog.error("Peer connection [pid=%d] may not use the per-app tokens of %{public}s", message.peer().pid(), *topic);
            return;
        }
        if (request) server.handleRequestPerAppTokenForTopic(*topic, *identifier);
        else server.handleInvalidatePerAppTokenForTopic(*topic, *identifier);
        return;
    }
    case MessageType::AckIncomingMessage:
        server.handleAckIncomingMessageWithGuid(stringOf(body, keys::kGuid), stringOf(body, keys::kTopic),
                                                dataOf(body, keys::kTracingUUID));
        return;
    case MessageType::IncomingMessageReceipt:
        if (ZEPCourier* courier = daemon.courierForEnvironmentName(server.environmentName()))
            courier->handleIncomingMessageReceiptWithTopic(stringOf(body, keys::kTopic), dataOf(body, keys::kTracingUUID));
        return;
    case MessageType::PerformKeepAlive:
        if (ZEPCourier* courier = productionCourier(daemon)) courier->performKeepAlive();
        return;
    default: return;  // accepted and ignored
    }
}

// The platform's "operation not supported".
constexpr std::int64_t kUnservedRequestCode = 45;

// Types with work of their own; every other one is accepted and ignored.
bool isServedType(std::uint32_t type) {
    return type <= static_cast<std::uint32_t>(MessageType::IncomingMessageReceipt) ||
           type == static_cast<std::uint32_t>(MessageType::PerformKeepAlive);
}

// A sender waiting on a request that its handler left without a reply would wait until the
// daemon ends: it gets an empty reply once the request was carried out, an error for a type
// the daemon ignores.
void answerIfUnanswered(std::uint32_t type, const Message& message) {
    auto reply = message.createReply();
    if (!reply) return;
    if (!isServedType(type)) {
        reply->body().set(std::string(keys::kErrorCode), Value::int64(kUnservedRequestCode));
        reply->body().set(std::string(keys::kErrorDescription), Value("request type " + std::to_string(type) + " is not served"));
    }
    std::move(*reply).send();
}

void handleError(const Connection& peer, const common::Error& error) {
    const pid_t pid = peer.peer() ? peer.peer()->pid() : 0;
    if (error.is(common::PlatformError::Invalid)) {
        if (auto server = ZEPPeerContext(peer)) {
            kClientRequestsLog.info("peer(%d) received XPC_ERROR_CONNECTION_INVALID", pid);
            server->connectionInvalidated();
        } else {
            peer.cancel();
        }
        ZEPClearPeerContext(peer);
    } else if (error.is(common::PlatformError::Interrupted)) {
        kClientRequestsLog.info("peer(%d) received XPC_ERROR_CONNECTION_INTERRUPTED", pid);
    } else if (platform::ipc::isTerminationImminent(error)) {
        kClientRequestsLog.info("peer(%d) received XPC_ERROR_TERMINATION_IMMINENT", pid);
    } else {
        kClientRequestsLog.info("Unidentified error: %@", error);
    }
}

}  // namespace

void zep_peer_event_handler(const Connection& peer, common::Result<Message> event, ZEPDaemon& daemon) {
    if (!platform::Queue::main().isCurrent()) kClientRequestsLog.fault("zep_peer_event_handler is being called from the wrong queue!");
    if (!event) return handleError(peer, event.error());
    const Message& message = *event;
    if (!message.body().isDictionary()) return;
    const auto type = static_cast<std::uint32_t>(message.body().int64At(keys::kMessageType).value_or(0));
    const pid_t pid = message.peer().pid();
    if (type < 25 && (kEntitledTypesMask & (1u << type))) {
        if (!ZEPAuditTokenTaskHasEntitlement(message.peer().auditToken(),
                                             platform::push::entitlements::kConnectionInitiate)) {
            kClientRequestsLog.fault("Peer connection [pid=%d] lacks ZEPConnectionInitiateEntitlement", pid);
            peer.cancel();
            return;
        }
        dispatchDaemonRequest(type, peer, message, daemon);
        return answerIfUnanswered(type, message);
    }
    if (type == static_cast<std::uint32_t>(MessageType::DebugState)) {
        if (auto reply = message.createReply()) {
            reply->body().set(std::string(keys::kConnectionsDebuggingState), Value(daemon.connectionsDebuggingState()));
            std::move(*reply).send();
        }
        return;
    }
    auto server = ZEPPeerContext(peer);
    kClientRequestsLog.info("Looking up connection on peer: %x   found %{public}s",
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(peer.core().get())),
              server ? server->debugDescription() : std::string("(null)"));
    if (!server) {
        kClientRequestsLog.error("Peer connection [pid=%d] missing server", pid);
        peer.cancel();
        return;
    }
    dispatchServerRequest(type, *server, message, daemon);
    answerIfUnanswered(type, message);
}

}  // namespace zepd
