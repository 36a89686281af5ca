#pragma once
// One client of zepd in one environment: its topics, flags, the token it was last given, the
// size limits it was told, and the delivery queue through which the daemon's messages reach it.
// Its owner and delegate is the courier of its environment.
//
// A client known only by its connection lives as long as that connection. A client with a port
// name (a service name of its job, or its bundle identifier) is persistent: its record lives in
// the daemon's preferences, it is recreated when the daemon starts, and a message that must
// reach it while it is not connected wakes it: an app is launched, a job is pinged on its port
// (which the launch service answers by starting it).
//
// Lives on the main queue.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "daemons/zepd/daemon/ZEPTopicManager.h"
#include "platform/ipc/Connection.h"
#include "platform/push/PushMessages.h"

namespace zepd {

class ZEPConnectionServer;

inline constexpr std::string_view ZEPPersistentTopicsKey = "ZEPPersistentTopics";
inline constexpr std::string_view ZEPUsesAppLaunchStatsKey = "ZEPUsesAppLaunchStats";
inline constexpr std::size_t kZEPDeliveryQueueLimit = 100;
inline constexpr double kZEPTokenRedeliveryDelay = 60;
inline constexpr std::int64_t kZEPTokenRedeliveryLimit = 3;
inline constexpr std::uint32_t kZEPClientPingTimeoutMilliseconds = 15000;
inline constexpr std::uint32_t kZEPClientPingMessageID = 473000;

// Token modes of a client: its records' preference domain in multi-user mode.
inline constexpr unsigned kZEPModeSystem = 0;
inline constexpr unsigned kZEPModeUser = 1;
inline constexpr unsigned kZEPModeDecide = 2;

class ZEPConnectionServerDelegate {
public:
    virtual ~ZEPConnectionServerDelegate() = default;
    virtual void connectionWasOpened(ZEPConnectionServer& server) = 0;
    virtual void connectionWasClosed(ZEPConnectionServer& server) = 0;
    virtual void connectionTopicsChanged(ZEPConnectionServer& server) = 0;
    virtual void connectionChangedCriticalReliability(ZEPConnectionServer& server) = 0;
    virtual bool connectionDelegateHasIdentity(ZEPConnectionServer& server) = 0;
    virtual bool connectionDelegateIsConnectedToService(ZEPConnectionServer& server) = 0;
    virtual void connectionDidReceiveOutgoingMessageToSend(ZEPConnectionServer& server,
                                                           platform::push::OutgoingMessage message) = 0;
    virtual void connectionDidReceiveCancellationForOutgoingMessageWithID(ZEPConnectionServer& server,
                                                                          std::uint64_t messageID) = 0;
    virtual void connectionDidReceiveFakeMessageToSend(ZEPConnectionServer& server,
                                                       platform::push::OutgoingMessage message) = 0;
    virtual void connectionDidRequestPerAppTokenForTopic(ZEPConnectionServer& server, const std::string& topic,
                                                         const std::string& identifier) = 0;
    virtual void connectionDidInvalidatePerAppTokenForTopic(ZEPConnectionServer& server, const std::string& topic,
                                                            const std::string& identifier) = 0;
    virtual void connectionHandleAckIncomingMessageWithGuid(ZEPConnectionServer* server,
                                                            const std::optional<std::string>& guid,
                                                            const std::optional<std::string>& topic,
                                                            const std::optional<common::Bytes>& tracingUUID) = 0;
};

// Sends the 24-byte header-only ping (message id 473000) to the port, waiting at most
// `timeoutMilliseconds` for room: 0, the send time-out error (268435460), or another send error.
std::int32_t ZEPPingClient(const std::string& portName, std::uint32_t timeoutMilliseconds);

class ZEPConnectionServer : public std::enable_shared_from_this<ZEPConnectionServer> {
public:
    // The environment names of every persisted record (system mode, then user mode when a user
    // is logged in).
    static std::vector<std::string> serverEnvironmentNames();
    // The persisted servers of an environment; records whose port is no longer registered are
    // removed from the preferences instead.
    static std::vector<std::shared_ptr<ZEPConnectionServer>> serversWithEnvironmentName(
        const std::optional<std::string>& environmentName, ZEPConnectionServerDelegate* delegate);

    static std::shared_ptr<ZEPConnectionServer> create(ZEPConnectionServerDelegate* delegate, unsigned mode,
                                                       std::string environmentName,
                                                       std::optional<std::string> connectionPortName,
                                                       std::optional<std::string> processName, bool portNameIsBundleId,
                                                       platform::ipc::Connection connection);
    ~ZEPConnectionServer();
    ZEPConnectionServer(const ZEPConnectionServer&) = delete;
    ZEPConnectionServer& operator=(const ZEPConnectionServer&) = delete;

    ZEPConnectionServerDelegate* delegate() const { return delegate_; }
    void setDelegate(ZEPConnectionServerDelegate* delegate) { delegate_ = delegate; }
    const std::string& environmentName() const { return environmentName_; }
    const std::optional<std::string>& connectionPortName() const { return connectionPortName_; }
    bool portNameIsBundleId() const { return portNameIsBundleId_; }
    const platform::ipc::Connection& connection() const { return connection_; }
    void setConnection(platform::ipc::Connection connection);
    unsigned mode() const { return mode_; }
    void setMode(unsigned mode) { mode_ = mode; }
    pid_t clientPID() const { return clientPID_; }
    bool isClosed() const { return isClosed_; }

    // "connectionPortName=<name>" with a port name, else "process=<name>[<pid>]".
    std::string processNameWithLabels(bool labels) const;
    std::string processName() const { return processNameWithLabels(false); }
    void setProcessName(std::optional<std::string> name) { processName_ = std::move(name); }
    std::string debugDescription() const;
    std::string description() const { return debugDescription(); }

    // An absent set leaves that set as it is.
    void setEnabledTopics(const std::optional<TopicSet>& enabled, const std::optional<TopicSet>& ignored,
                          const std::optional<TopicSet>& opportunistic);
    const std::optional<TopicSet>& enabledTopics() const { return enabled_; }
    const std::optional<TopicSet>& ignoredTopics() const { return ignored_; }
    const std::optional<TopicSet>& opportunisticTopics() const { return opportunistic_; }

    void setEnableCriticalReliability(bool enabled);
    bool enableCriticalReliability() const { return criticalReliability_; }
    void setUsesAppLaunchStats(bool uses);
    bool usesAppLaunchStats() const { return usesAppLaunchStats_; }
    void setEnableStatusChangeNotifications(bool enabled);
    bool enableStatusChangeNotifications() const { return statusNotifications_; }

    const std::optional<common::Bytes>& publicToken() const { return publicToken_; }
    void setPublicToken(const std::optional<common::Bytes>& token, bool needsAck);
    bool isPublicTokenAcknowledged() const;
    void setIsPublicTokenAcknowledged(bool acknowledged);
    void acknowledgeDidReceivePublicToken(const std::optional<common::Bytes>& token);
    std::int64_t publicTokenDeliveryRetries() const { return retries_; }
    void setPublicTokenDeliveryRetries(std::int64_t retries) { retries_ = retries; }

    std::uint64_t messageSize() const { return messageSize_; }
    std::uint64_t largeMessageSize() const { return largeMessageSize_; }
    void setMessageSize(std::uint64_t size);
    void setLargeMessageSize(std::uint64_t size);

    bool isConnected();
    bool hasIdentity();

    // Setup is done: the queue runs and a persistent client tells its courier it is back.
    void connectionHandshakeDidComplete();
    void connectionInvalidated();
    void close();

    // Messages to the client.
    void handleConnectionStatusChanged(bool connected);
    void handleReceivedMessage(const platform::push::IncomingMessage& message,
                               const platform::push::IncomingMessageCheckpointTrace* trace = nullptr);
    void handleResultForSendingOutgoingMessageWithID(const std::optional<common::Error>& error, std::uint64_t messageID,
                                                     std::optional<common::Bytes> checkpointTraceData = std::nullopt);
    void handleReceivedPerAppToken(const common::Bytes& token, const std::string& topic, const std::string& identifier);

    // Requests forwarded to the courier.
    void handleSendOutgoingMessage(platform::push::OutgoingMessage message);
    void handleFakeMessage(platform::push::OutgoingMessage message);
    void handleCancelOutgoingMessageWithID(std::uint64_t messageID);
    void handleRequestPerAppTokenForTopic(const std::string& topic, const std::string& identifier);
    void handleInvalidatePerAppTokenForTopic(const std::string& topic, const std::string& identifier);
    void handleAckIncomingMessageWithGuid(const std::optional<std::string>& guid, const std::optional<std::string>& topic,
                                          const std::optional<common::Bytes>& tracingUUID);

    // What waits in the delivery queue, and whether it is held.
    std::size_t queuedOperationCount() const { return queue_.size(); }
    bool isQueueSuspended() const { return suspended_; }

private:
    using Builder = common::OnceCallback<void(common::Value& message)>;
    struct Operation {
        Builder build;
        bool highPriority = false;
        bool withReply = false;
    };

    ZEPConnectionServer(ZEPConnectionServerDelegate* delegate, std::string environmentName);
    void initialize(unsigned mode, std::optional<std::string> portName, std::optional<std::string> processName,
                    bool portNameIsBundleId, platform::ipc::Connection connection);
    void adoptConnection(platform::ipc::Connection connection);
    void lookUpMachPort();
    void migratePersistentTopicsFromOldMode(unsigned oldMode);
    void saveRecord();
    common::Dictionary record() const;

    void enqueueXPCMessage(Builder builder, bool wakingClient, bool highPriority, bool withReply);
    void suspendQueue() { suspended_ = true; }
    void resumeQueue();
    void runOperation(Operation operation);
    void sendNow(Operation operation);
    void initiateConnectionIfNecessary();
    void clearTopicsAfterLostClient();
    void deliverPublicToken(bool waking);
    void handlePublicTokenDeliveryReply(common::Result<platform::ipc::Message> reply);
    void redeliverCurrentPublicToken();
    void sendMessageSizes();

    ZEPConnectionServerDelegate* delegate_;
    std::string environmentName_;
    std::optional<std::string> connectionPortName_;
    bool portNameIsBundleId_ = false;
    bool machPortRegistered_ = false;
    platform::ipc::Connection connection_;
    pid_t clientPID_ = 0;
    std::optional<std::string> processName_;
    unsigned mode_ = kZEPModeSystem;
    std::optional<TopicSet> enabled_, ignored_, opportunistic_;
    std::optional<common::Bytes> publicToken_;
    bool tokenAcknowledged_ = false;
    std::int64_t retries_ = 0;
    std::uint64_t messageSize_ = 0;
    std::uint64_t largeMessageSize_ = 0;
    bool criticalReliability_ = false;
    bool usesAppLaunchStats_ = false;
    bool statusNotifications_ = false;
    std::deque<Operation> queue_;
    bool suspended_ = false;
    bool isClosed_ = false;
    std::uint64_t redeliveryGeneration_ = 0;
};

}  // namespace zepd
