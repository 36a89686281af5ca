#pragma once
// The push client library: a process's connection to the push daemon in one environment.
//
//   push::PushConnectionOptions options;
//   options.portName = "com.example.pushwake";  // a service name of our job: pushes wake us
//   push::PushConnectionCallbacks callbacks;
//   callbacks.incomingMessage = [](push::IncomingMessage m) { ... };
//   auto push = push::PushConnection::create(options, std::move(callbacks));
//   push->setEnabledTopics({"com.example.app"});
//
// The connection sets itself up at once and again whenever the daemon restarts (it exits when
// idle and the next request starts it), sending the topics and flags it holds, so a restart
// costs the client nothing. A client with a port name is remembered by the daemon across its
// own restarts and woken for pushes while it is not running: through its port (a service name
// of its job, which the launch service starts on demand) or, for an app, by launching it.
//
// Callbacks run on the options' queue. Thread-safe; requests go out in the order they are made,
// after the setup. The synchronous questions wait for the daemon's answer and must not be asked
// on the options' queue.

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/push/PushMessages.h"
#include "platform/push/PushProtocol.h"

namespace platform::push {

using TopicSet = std::set<std::string>;

struct PushConnectionOptions {
    std::string environmentName = std::string(kEnvironmentProduction);
    // A service name of the caller's own job, or (with portNameIsBundleId) its bundle
    // identifier; the daemon refuses any other. None: the daemon forgets the client when it
    // disconnects.
    std::optional<std::string> portName;
    bool portNameIsBundleId = false;
    // Default: the process's log name.
    std::string processName;
    // Where callbacks run; default: a serial queue of the connection's own.
    Queue queue;
};

struct PushConnectionCallbacks {
    common::RepeatingCallback<void(common::Bytes token)> publicToken;
    common::RepeatingCallback<void(IncomingMessage message)> incomingMessage;
    common::RepeatingCallback<void(common::Bytes token, std::string topic, std::string identifier)> perAppToken;
    common::RepeatingCallback<void(bool connected)> connectionStatus;
    common::RepeatingCallback<void(std::uint64_t messageSize, std::uint64_t largeMessageSize)> messageSize;
    // Error code 0 is success. The message's checkpoints come back with it (none when the
    // daemon sent none or they could not be read).
    common::RepeatingCallback<void(std::uint64_t messageID, std::int64_t errorCode, std::string description,
                                   std::shared_ptr<OutgoingMessageCheckpointTrace> checkpoints)>
        outgoingMessageResult;
    // The daemon closed the connection for good (a request it refuses ends the connection).
    common::RepeatingCallback<void()> invalidated;
};

class PushConnection : public std::enable_shared_from_this<PushConnection> {
public:
    static std::shared_ptr<PushConnection> create(PushConnectionOptions options, PushConnectionCallbacks callbacks);
    ~PushConnection();
    PushConnection(const PushConnection&) = delete;
    PushConnection& operator=(const PushConnection&) = delete;

    void setEnabledTopics(TopicSet topics);
    void setIgnoredTopics(TopicSet topics);
    void setOpportunisticTopics(TopicSet topics);
    void setTopics(TopicSet enabled, TopicSet ignored, TopicSet opportunistic);
    void setEnableCriticalReliability(bool enabled);
    void setUsesAppLaunchStats(bool uses);
    void setEnableStatusNotifications(bool enabled);

    // The token last received from the daemon.
    std::optional<common::Bytes> publicToken() const;

    // The answer comes through callbacks.perAppToken.
    void requestTokenForTopic(const std::string& topic, const std::string& identifier);
    void invalidateTokenForTopic(const std::string& topic, const std::string& identifier);
    // Tells the daemon the message was handled: it deletes its stored copy.
    void acknowledgeIncomingMessage(const IncomingMessage& message);
    // The application received the message (a receipt for message tracing).
    void reportIncomingMessageReceipt(const std::string& topic, const common::Bytes& tracingUUID);
    // Gives the message an identifier when it has none; the result comes through
    // callbacks.outgoingMessageResult. Answers the identifier.
    std::uint64_t sendOutgoingMessage(OutgoingMessage message);
    void cancelOutgoingMessage(std::uint64_t messageID);
    void performKeepAlive();

    // Daemon-wide questions (they need the connection entitlement).
    common::Result<bool> hasIdentity();
    common::Result<double> serverTime();
    common::Result<std::optional<std::string>> zuvRegion();
    common::Result<double> keepAliveInterval();
    common::Result<void> requestConnections();
    common::Result<void> invalidateIdentity();
    common::Result<std::string> debugState();
    // Internal builds only: the daemon delivers the message locally as if it came from the
    // server. Answers whether the daemon took it.
    common::Result<bool> sendFakeMessage(const OutgoingMessage& message);

    // Ends the connection; nothing is delivered afterwards.
    void shutdown();

private:
    PushConnection(PushConnectionOptions options, PushConnectionCallbacks callbacks);
    void start();
    void sendSetup();
    void handleEvent(common::Result<ipc::Message> event);
    // Whether the daemon takes this process's setup: it refuses it without the entitlement.
    static bool mayConnect();
    // Shut for good; the client is told once.
    void close();
    void handleMessage(ipc::Message& message);
    void handleSetupReply(const common::Value& reply);
    void sendTopics();
    void putTopics(common::Value& message) const;
    void sendFlag(MessageType type, std::string_view key, bool value);
    void send(common::Value message) const;
    common::Result<ipc::Message> ask(MessageType type, common::Value message = common::Value(common::Dictionary{}));

    PushConnectionOptions options_;
    PushConnectionCallbacks callbacks_;
    Queue queue_;  // state and callbacks
    ipc::Connection connection_;
    ipc::Listener wakeListener_;
    bool shutDown_ = false;
    bool setupAnswered_ = false;
    std::atomic<std::uint64_t> nextMessageID_ = 1;
    // Absent until the client sets them: a woken persistent client's setup then leaves the
    // topics the daemon kept for it in place until the client tells its own.
    std::optional<TopicSet> enabled_, ignored_, opportunistic_;
    // Likewise absent until set: the daemon keeps a persistent client's flags across its restarts.
    std::optional<bool> criticalReliability_, usesAppLaunchStats_, statusNotifications_;
    std::optional<common::Bytes> token_;
};

}  // namespace platform::push
