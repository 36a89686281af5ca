/*
 * Keeps a client's connection to the push daemon, and repeats the client's whole setup when the
 * daemon goes away and comes back. Topics, flags and the token are touched on one queue, which
 * also delivers the daemon's events, so they need no lock. Setters record a value there and then
 * send it; sendSetup later replays what was recorded. One-way messages are queued through send,
 * while questions that need an answer go through ask and block the caller. Events enter at
 * handleEvent, which either recovers, closes, or passes a message on to the callbacks.
 */
#include "platform/push/PushConnection.h"

#include "common/log/Log.h"
#include "common/log/Logging.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/Peer.h"
#include "platform/launch/Launch.h"

namespace platform::push {

namespace {

const common::Log kLog{"com.tamsor.zep", "client"};

using common::Dictionary;
using common::Value;

Value request(MessageType type) {
    return Value(Dictionary{{std::string(keys::kMessageType), Value::int64(static_cast<std::int64_t>(type))}});
}

Value topicArray(const TopicSet& topics) {
    common::Array a;
    for (const auto& t : topics) a.emplace_back(t);
    return Value(std::move(a));
}

}  // namespace

// A factory rather than a public constructor, because the handlers and setters need the object to
// be owned by a shared_ptr already when they take weak or shared references to it.
std::shared_ptr<PushConnection> PushConnection::create(PushConnectionOptions options, PushConnectionCallbacks callbacks) {
    auto connection = std::shared_ptr<PushConnection>(new PushConnection(std::move(options), std::move(callbacks)));
    connection->connection_ = ipc::Connection::toService(std::string(kServiceName));
    connection->connection_.setTargetQueue(connection->queue_);
    // Weak, because the object owns the connection and the connection owns this handler; a strong
    // reference would keep both alive for good.
    std::weak_ptr<PushConnection> weak = connection;
    connection->connection_.setEventHandler([weak](common::Result<ipc::Message> event) {
        if (auto self = weak.lock()) self->handleEvent(std::move(event));
    });
    connection->connection_.activate();
    // Queued ahead of every request made through the handle, so the setup goes out first.
    connection->queue_.async([connection] { connection->start(); });
    return connection;
}

PushConnection::PushConnection(PushConnectionOptions options, PushConnectionCallbacks callbacks)
    : options_(std::move(options)), callbacks_(std::move(callbacks)) {
    // A queue given by the caller has to run one block at a time, since the members have no other
    // protection.
    queue_ = options_.queue ? options_.queue : Queue::serial("com.tamsor.zep.client");
    if (options_.processName.empty()) options_.processName = common::log::processName();
}

// The queued start and setter blocks hold a strong reference, so none of them is still waiting
// when this runs.
PushConnection::~PushConnection() {
    if (connection_) connection_.cancel();
    if (wakeListener_) wakeListener_.cancel();
}

void PushConnection::start() {
    // Possible when create and shutdown are both called on the queue itself: shutdown then runs at
    // once, ahead of the queued start.
    if (shutDown_) return;
    // The daemon wakes a client that is not running through its port: a connection to the
    // service name, which the launch service answers by starting the job. Once running, the
    // job takes the name over and drops such pings.
    if (options_.portName && !options_.portNameIsBundleId && launch::isManaged()) {
        auto listener = launch::takeListener(*options_.portName);
        if (listener) {
            wakeListener_ = *listener;
            // The ping has done its work by starting the job, so its connection is dropped without
            // reading a message.
            wakeListener_.setConnectionHandler(queue_, [](ipc::Connection ping) { ping.cancel(); });
            wakeListener_.activate();
        } else {
            // Not fatal: the setup below still goes out.
            kLog.error("Cannot take the wake port %{public}s: %@", *options_.portName, listener.error());
        }
    }
    sendSetup();
}

// Sends the full recorded state rather than a change, because after an interruption it may reach a
// daemon that has just started.
void PushConnection::sendSetup() {
    Value setup = request(MessageType::SetupConnection);
    setup.set(std::string(keys::kEnvironmentName), Value(options_.environmentName));
    if (options_.portName) setup.set(std::string(keys::kPortName), Value(*options_.portName));
    setup.set(std::string(keys::kProcessName), Value(options_.processName));
    setup.set(std::string(keys::kPortNameIsBundleId), Value(options_.portNameIsBundleId));
    putTopics(setup);
    // A flag the client did not set is left out, which is different from sending it as false.
    for (const auto& [key, flag] : {std::pair{keys::kEnableCriticalReliability, criticalReliability_},
                                    std::pair{keys::kUsesAppLaunchStats, usesAppLaunchStats_},
                                    std::pair{keys::kEnableStatusNotifications, statusNotifications_}})
        if (flag) setup.set(std::string(key), Value(*flag));
    // The pending reply does not keep the object alive; if it is gone by then, the reply is
    // dropped.
    std::weak_ptr<PushConnection> weak = weak_from_this();
    connection_.sendWithReply(std::move(setup), queue_, [weak](common::Result<ipc::Message> reply) {
        auto self = weak.lock();
        if (!self || !reply) return;  // a failure shows as the connection's own event
        self->handleSetupReply(reply->body());
    });
}

// Runs after the first setup and again after each repeated one that is answered.
void PushConnection::handleSetupReply(const Value& reply) {
    setupAnswered_ = true;
    if (const common::Bytes* token = reply.dataAt(keys::kPublicToken)) {
        // A repeated setup usually brings the token already known; comparing first spares the
        // client a second announcement of it.
        const bool changed = token_ != *token;
        token_ = *token;
        if (changed && callbacks_.publicToken) callbacks_.publicToken(*token);
    }
    auto size = reply.uint64At(keys::kMessageSize);
    auto large = reply.uint64At(keys::kLargeMessageSize);
    // One size is enough to report; the one that is missing is passed as 0.
    if ((size || large) && callbacks_.messageSize) callbacks_.messageSize(size.value_or(0), large.value_or(0));
}

// Nothing is handled after close or shutdown, so an event caused by their own cancel is dropped
// and invalidated is not called a second time from here.
void PushConnection::handleEvent(common::Result<ipc::Message> event) {
    if (shutDown_) return;
    if (!event) {
        // An answered setup already shows that the daemon accepts this client, so the entitlement
        // is read only when the answer had not come yet. Without that check a refused client would
        // send its setup again after each refusal.
        if (event.error().is(common::PlatformError::Interrupted) && (setupAnswered_ || mayConnect())) {
            // The daemon went away (it exits when idle, or was stopped), perhaps before it answered
            // the setup; the setup sent again starts it again.
            kLog.info("The push daemon went away; setting up again");
            // Cleared so that another interruption before the new answer is judged by the
            // entitlement again.
            setupAnswered_ = false;
            sendSetup();
        } else if (event.error().is(common::PlatformError::Interrupted)) {
            // The one setup the daemon drops unanswered is one from a client without the entitlement.
            kLog.error("The push daemon refused the connection");
            close();
        } else if (event.error().is(common::PlatformError::Invalid)) {
            kLog.error("The push daemon closed the connection");
            close();
        }
        return;
    }
    handleMessage(*event);
}

bool PushConnection::mayConnect() {
    // Read as the daemon reads it, from the launch service's record or the device's manifest.
    auto self = ipc::Peer::self();
    if (!self) return false;
    auto entitlements = self->readEntitlements();
    if (!entitlements) return false;  // the daemon, failing the same reading, refuses
    const common::Value* value = entitlements->value(entitlements::kConnectionInitiate);
    // Only a boolean true counts; a missing entry, a false or a value of another type means no.
    return value && value->isBool() && *value->asBool();
}

// The ending that came from the daemon's side. Unlike shutdown it tells the client through the
// invalidated callback, and it expects to be running on the queue.
void PushConnection::close() {
    shutDown_ = true;
    connection_.cancel();
    if (wakeListener_) wakeListener_.cancel();
    if (callbacks_.invalidated) callbacks_.invalidated();
}

// Runs on the queue, and so do the callbacks it calls: a slow callback holds back later messages
// and the setters' queued work.
void PushConnection::handleMessage(ipc::Message& message) {
    const Value& body = message.body();
    const auto type = static_cast<MessageType>(static_cast<std::int32_t>(body.int64At(keys::kMessageType).value_or(-1)));
    switch (type) {
    case MessageType::PublicToken: {
        const common::Bytes* token = body.dataAt(keys::kPublicToken);
        // Answered before the token is compared, so the daemon gets its reply, with the token
        // echoed, even when the token is not new.
        if (auto reply = message.createReply()) {
            if (token) reply->body().set(std::string(keys::kPublicToken), Value(*token));
            std::move(*reply).send();
        }
        if (token && token_ != *token) {
            // Stored before the callback runs, so publicToken called from inside it already
            // returns the new value.
            token_ = *token;
            if (callbacks_.publicToken) callbacks_.publicToken(*token);
        }
        break;
    }
    case MessageType::IncomingMessage: {
        // A message without its dictionary is still delivered, built from an empty one.
        const Dictionary* dictionary = body.dictionaryAt(keys::kMessage);
        IncomingMessage incoming = IncomingMessage::fromDictionary(dictionary ? *dictionary : Dictionary{});
        if (callbacks_.incomingMessage) callbacks_.incomingMessage(std::move(incoming));
        break;
    }
    case MessageType::PerAppToken: {
        const common::Bytes* token = body.dataAt(keys::kToken);
        const std::string* topic = body.stringAt(keys::kTopic);
        const std::string* identifier = body.stringAt(keys::kIdentifier);
        // Token and topic are both required; a missing identifier is passed as an empty string.
        if (token && topic && callbacks_.perAppToken) callbacks_.perAppToken(*token, *topic, identifier ? *identifier : "");
        break;
    }
    case MessageType::ConnectionStatus:
        // A status without the key counts as not connected.
        if (callbacks_.connectionStatus) callbacks_.connectionStatus(body.boolAt(keys::kIsConnected).value_or(false));
        break;
    case MessageType::MessageSize:
        if (callbacks_.messageSize)
            callbacks_.messageSize(body.uint64At(keys::kMessageSize).value_or(0), body.uint64At(keys::kLargeMessageSize).value_or(0));
        break;
    case MessageType::OutgoingMessageResult:
        if (callbacks_.outgoingMessageResult) {
            const std::string* description = body.stringAt(keys::kErrorDescription);
            // Stays null when the result has no checkpoints or they cannot be read; the result is
            // reported either way, since the client still has to learn how its message ended.
            std::shared_ptr<OutgoingMessageCheckpointTrace> checkpoints;
            if (const common::Bytes* archived = body.dataAt(keys::kCheckpoint)) {
                auto trace = unarchiveOutgoingCheckpointTrace(*archived);
                if (trace) checkpoints = std::move(*trace);
                else kLog.error("Cannot read the checkpoints of an outgoing message's result: %@", trace.error());
            }
            callbacks_.outgoingMessageResult(body.uint64At(keys::kMessageID).value_or(0), body.int64At(keys::kErrorCode).value_or(0),
                                             description ? *description : "", std::move(checkpoints));
        }
        break;
    default:
        kLog.error("Unexpected message of type %lld from the push daemon", static_cast<long long>(type));
    }
}

// For messages that need no reply. The block holds a copy of the connection instead of the object,
// and it is mutable so that the message can be moved out of it.
void PushConnection::send(Value message) const {
    // Through the queue, so nothing overtakes the setup or the topics set before it.
    queue_.async([connection = connection_, message = std::move(message)]() mutable { connection.send(std::move(message)); });
}

// Sends the lists set so far, not just the one that changed. Must run on the queue, where the
// setters call it.
void PushConnection::sendTopics() {
    Value message = request(MessageType::SetTopics);
    putTopics(message);
    // The daemon applies topics only to a request it can answer.
    connection_.sendWithReply(std::move(message), queue_, [](common::Result<ipc::Message>) {});
}

void PushConnection::putTopics(Value& message) const {
    // An absent list leaves the daemon's set as it is.
    if (enabled_) message.set(std::string(keys::kEnabledTopics), topicArray(*enabled_));
    if (ignored_) message.set(std::string(keys::kIgnoredTopics), topicArray(*ignored_));
    if (opportunistic_) message.set(std::string(keys::kOpportunisticTopics), topicArray(*opportunistic_));
}

// Recorded on the queue before it is sent, so a setup repeated later carries the list too. The
// strong reference keeps the object alive until the block has run. The two setters below work the
// same way for their lists.
void PushConnection::setEnabledTopics(TopicSet topics) {
    queue_.async([self = shared_from_this(), topics = std::move(topics)]() mutable {
        self->enabled_ = std::move(topics);
        self->sendTopics();
    });
}
void PushConnection::setIgnoredTopics(TopicSet topics) {
    queue_.async([self = shared_from_this(), topics = std::move(topics)]() mutable {
        self->ignored_ = std::move(topics);
        self->sendTopics();
    });
}
void PushConnection::setOpportunisticTopics(TopicSet topics) {
    queue_.async([self = shared_from_this(), topics = std::move(topics)]() mutable {
        self->opportunistic_ = std::move(topics);
        self->sendTopics();
    });
}
// Sets the three lists before a single message goes out, so the daemon gets them together; three
// separate setters would send three messages with mixed old and new lists between them.
void PushConnection::setTopics(TopicSet enabled, TopicSet ignored, TopicSet opportunistic) {
    queue_.async([self = shared_from_this(), e = std::move(enabled), i = std::move(ignored),
                  o = std::move(opportunistic)]() mutable {
        self->enabled_ = std::move(e);
        self->ignored_ = std::move(i);
        self->opportunistic_ = std::move(o);
        self->sendTopics();
    });
}

// Asks for a reply but ignores it, so a failure to apply the flag is not reported to the caller.
void PushConnection::sendFlag(MessageType type, std::string_view key, bool value) {
    Value message = request(type);
    message.set(std::string(key), Value(value));
    connection_.sendWithReply(std::move(message), queue_, [](common::Result<ipc::Message>) {});
}

// Like the topics, the flag is kept as well as sent, which is how sendSetup can repeat it. Until a
// setter is called the flag stays unset and the setup leaves it out.
void PushConnection::setEnableCriticalReliability(bool enabled) {
    queue_.async([self = shared_from_this(), enabled] {
        self->criticalReliability_ = enabled;
        self->sendFlag(MessageType::SetCriticalReliability, keys::kEnableCriticalReliability, enabled);
    });
}
void PushConnection::setUsesAppLaunchStats(bool uses) {
    queue_.async([self = shared_from_this(), uses] {
        self->usesAppLaunchStats_ = uses;
        self->sendFlag(MessageType::SetUsesAppLaunchStats, keys::kUsesAppLaunchStats, uses);
    });
}
void PushConnection::setEnableStatusNotifications(bool enabled) {
    queue_.async([self = shared_from_this(), enabled] {
        self->statusNotifications_ = enabled;
        self->sendFlag(MessageType::SetStatusNotifications, keys::kEnableStatusNotifications, enabled);
    });
}

// On the queue itself a synchronous block would wait for its own caller and hang, so the member is
// read directly there. From elsewhere the call waits for the work queued before it. The result is
// empty until the daemon has sent a token.
std::optional<common::Bytes> PushConnection::publicToken() const {
    if (queue_.isCurrent()) return token_;
    return queue_.syncValue([&] { return token_; });
}

// Returns without waiting. A per-app token arrives as its own message, and handleMessage passes it
// with topic and identifier to the perAppToken callback.
void PushConnection::requestTokenForTopic(const std::string& topic, const std::string& identifier) {
    Value message = request(MessageType::RequestAppToken);
    message.set(std::string(keys::kTopic), Value(topic));
    message.set(std::string(keys::kIdentifier), Value(identifier));
    send(std::move(message));
}

void PushConnection::invalidateTokenForTopic(const std::string& topic, const std::string& identifier) {
    Value message = request(MessageType::InvalidateAppToken);
    message.set(std::string(keys::kTopic), Value(topic));
    message.set(std::string(keys::kIdentifier), Value(identifier));
    send(std::move(message));
}

// Copies just the fields that the incoming message had; an absent one is left out rather than sent
// empty.
void PushConnection::acknowledgeIncomingMessage(const IncomingMessage& incoming) {
    Value message = request(MessageType::AckIncomingMessage);
    if (incoming.guid) message.set(std::string(keys::kGuid), Value(*incoming.guid));
    if (incoming.topic) message.set(std::string(keys::kTopic), Value(*incoming.topic));
    if (incoming.tracingUUID) message.set(std::string(keys::kTracingUUID), Value(*incoming.tracingUUID));
    send(std::move(message));
}

void PushConnection::reportIncomingMessageReceipt(const std::string& topic, const common::Bytes& tracingUUID) {
    Value message = request(MessageType::IncomingMessageReceipt);
    message.set(std::string(keys::kTopic), Value(topic));
    message.set(std::string(keys::kTracingUUID), Value(tracingUUID));
    send(std::move(message));
}

// Returns the identifier to use with cancelOutgoingMessage as soon as the message is queued; the
// outcome comes later through outgoingMessageResult.
std::uint64_t PushConnection::sendOutgoingMessage(OutgoingMessage outgoing) {
    // An identifier of 0 means none was chosen and takes the next number; a message that comes
    // with 42 keeps 42 and leaves the counter alone.
    if (outgoing.identifier == 0) outgoing.identifier = nextMessageID_++;
    OutgoingMessageCheckpointTrace trace;
    trace.start(std::string(OutgoingMessageCheckpointTrace::kSendToDaemon));
    Value message = request(MessageType::SendOutgoingMessage);
    message.set(std::string(keys::kMessage), Value(outgoing.dictionaryRepresentation()));
    // The checkpoints are an extra: if they cannot be archived, the message is sent without them.
    if (auto archived = archiveCheckpointTrace(trace)) message.set(std::string(keys::kCheckpoint), Value(*archived));
    send(std::move(message));
    return outgoing.identifier;
}

void PushConnection::cancelOutgoingMessage(std::uint64_t messageID) {
    Value message = request(MessageType::CancelOutgoingMessage);
    message.set(std::string(keys::kMessageID), Value::uint64(messageID));
    send(std::move(message));
}

void PushConnection::performKeepAlive() { send(request(MessageType::PerformKeepAlive)); }

// Blocks the calling thread until the daemon replies or the connection fails. It must not be
// called on the queue, and so not from a callback: the empty block below could not run while the
// queue is busy with the caller.
common::Result<ipc::Message> PushConnection::ask(MessageType type, Value message) {
    message.set(std::string(keys::kMessageType), Value::int64(static_cast<std::int64_t>(type)));
    queue_.sync([] {});  // what was asked before has gone out
    return connection_.sendWithReplySync(std::move(message));
}

common::Result<bool> PushConnection::hasIdentity() {
    Value message(Dictionary{{std::string(keys::kEnvironmentName), Value(options_.environmentName)}});
    TRY_ASSIGN(ipc::Message reply, ask(MessageType::HasIdentity, std::move(message)));
    // A reply without the key counts as false, while a failed exchange is returned as an error, so
    // the two can be told apart.
    return reply.body().boolAt(keys::kHasIdentity).value_or(false);
}

common::Result<double> PushConnection::serverTime() {
    TRY_ASSIGN(ipc::Message reply, ask(MessageType::ServerTime));
    // A 0 stands for a reply that named no time.
    return reply.body().doubleAt(keys::kServerTime).value_or(0);
}

common::Result<std::optional<std::string>> PushConnection::zuvRegion() {
    TRY_ASSIGN(ipc::Message reply, ask(MessageType::ZuvRegion));
    const std::string* region = reply.body().stringAt(keys::kZuvRegion);
    // An empty optional means the daemon answered without a region; a failed exchange is an error
    // instead.
    return region ? std::optional<std::string>(*region) : std::nullopt;
}

common::Result<double> PushConnection::keepAliveInterval() {
    Value message(Dictionary{{std::string(keys::kEnvironmentName), Value(options_.environmentName)}});
    TRY_ASSIGN(ipc::Message reply, ask(MessageType::KeepAliveInterval, std::move(message)));
    return reply.body().doubleAt(keys::kKeepAliveInterval).value_or(0);
}

common::Result<void> PushConnection::requestConnections() {
    // The reply's body is not read, so success says that the daemon replied and nothing more. The
    // same holds for invalidateIdentity.
    TRY(ask(MessageType::RequestConnections));
    return {};
}

common::Result<void> PushConnection::invalidateIdentity() {
    TRY(ask(MessageType::InvalidIdentity));
    return {};
}

common::Result<std::string> PushConnection::debugState() {
    TRY_ASSIGN(ipc::Message reply, ask(MessageType::DebugState));
    const std::string* state = reply.body().stringAt(keys::kConnectionsDebuggingState);
    // A reply without the text gives an empty string, not an error.
    return state ? *state : std::string();
}

// Differs from sendOutgoingMessage in that it waits for the daemon's verdict, assigns no
// identifier and adds no checkpoints.
common::Result<bool> PushConnection::sendFakeMessage(const OutgoingMessage& outgoing) {
    Value message(Dictionary{{std::string(keys::kMessage), Value(outgoing.dictionaryRepresentation())}});
    TRY_ASSIGN(ipc::Message reply, ask(MessageType::SendFakeMessage, std::move(message)));
    return reply.body().boolAt(keys::kSuccess).value_or(false);
}

// The ending chosen by the client, so invalidated is not called. Seen from another thread, a
// callback that was running has finished when this returns, and later events are dropped by
// handleEvent.
void PushConnection::shutdown() {
    auto stop = [this] {
        shutDown_ = true;
        if (connection_) connection_.cancel();
        if (wakeListener_) wakeListener_.cancel();
    };
    // Lets a callback shut the connection down: on the queue a synchronous block would wait for
    // itself.
    if (queue_.isCurrent()) stop();
    else queue_.sync(stop);
}

}  // namespace platform::push
