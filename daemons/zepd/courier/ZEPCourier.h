#pragma once
// The daemon's agent for one push environment: its client connections and their topics, the
// device's push tokens (and per-app tokens), and (with the server connection, which comes next)
// everything about the environment's one logical connection to the push server.
//
// What is here: the client side (connections, their index, topic merging into the topic
// managers, the filter), tokens in the keychain, the fake-message path of internal builds and
// client acknowledgements. What the server connection adds plugs into the marked seams:
// `setEnabled` (whether to connect), `requestConnectionIfNeeded`, `isConnectedToService`,
// `hasIdentity`, `serverTime`, the filter write on a connected interface, the token request
// queue's sends, and outgoing messages, which wait in `pendingOutgoingMessages_` until then.
//
// Lives on the main queue.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/zepd/daemon/ZEPConnectionServer.h"
#include "daemons/zepd/daemon/ZEPTopicManager.h"
#include "daemons/zepd/metrics/ZEPAppLaunchStats.h"
#include "daemons/zepd/metrics/ZEPSystemMonitor.h"

namespace zepd {

class ZEPCourier;
class ZEPEnvironment;
class ZEPWYNProxyManager;
struct ZEPProxyPresence;

// Interface codes.
inline constexpr std::int64_t kZEPInterfaceWWAN = 0;
inline constexpr std::int64_t kZEPInterfaceNonCellular = 1;
inline constexpr std::int64_t kZEPInterfaceNone = 3;
inline constexpr std::int64_t kZEPInterfaceProxy = 4;

// Token modes.
inline constexpr unsigned kZEPProcessModeSystem = 0;
inline constexpr unsigned kZEPProcessModeUser = 1;
inline constexpr unsigned kZEPProcessModeUnknown = 2;
std::optional<std::string> ZEPProcessModeNameForMode(unsigned mode);

inline constexpr std::string_view kZEPDidSendFilterMessageNotification = "ZEPDidSendFilterMessage";

class ZEPCourierDelegate {
public:
    virtual ~ZEPCourierDelegate() = default;
    virtual void courierHasNoConnections(ZEPCourier& courier) = 0;
    virtual void courierConnectionStatusDidChange(ZEPCourier& courier) = 0;
    virtual void shouldUseInternetDidChange(ZEPCourier& courier) = 0;
    virtual ZEPWYNProxyManager* proxyManager() = 0;
};

class ZEPCourier final : public ZEPConnectionServerDelegate,
                         public ZEPTopicManagerDelegate,
                         public ZEPSystemMonitorListener,
                         public ZEPAppLaunchStatsDelegate {
public:
    ZEPCourier(ZEPEnvironment& environment, ZEPCourierDelegate* delegate);
    ~ZEPCourier() override;
    ZEPCourier(const ZEPCourier&) = delete;
    ZEPCourier& operator=(const ZEPCourier&) = delete;

    ZEPEnvironment& environment() const { return environment_; }
    std::string debugDescription() const;
    static ZEPCourier* primaryCourier();

    // Lifecycle, set by the daemon.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    void requestConnectionIfNeeded();
    void invalidateDeviceIdentity();
    void periodicSignalFired();
    void canUseProxyChanged();
    // A paired device's presence to assert on its behalf (the proxy slaves come with the
    // paired-phone proxy).
    void incomingPresence(const ZEPProxyPresence& presence);
    void performKeepAlive();
    bool isConnectedToService() const { return isConnectedToService_; }
    bool shouldUseInternet() const { return shouldUseInternet_; }
    std::optional<std::string> ifname() const { return std::nullopt; }
    double currentKeepAliveInterval() const { return 0; }
    bool hasIdentity() const { return false; }
    double serverTime() const;
    const std::optional<std::string>& latestZuvRegion() const { return latestZuvRegion_; }
    std::uint64_t messageSize() const;
    std::uint64_t largeMessageSize() const;

    // Client connections.
    void addConnection(std::shared_ptr<ZEPConnectionServer> connection);
    std::shared_ptr<ZEPConnectionServer> connectionForConnectionPortName(const std::string& portName) const;
    void removeConnectionForConnectionPortName(const std::string& portName);
    const std::vector<std::shared_ptr<ZEPConnectionServer>>& connections() const { return connections_; }
    bool hasListeningTopics() const;
    ZEPTopicManager* topicManager(unsigned mode) const { return mode < 2 ? topicManagers_[mode].get() : nullptr; }

    // Tokens.
    std::optional<common::Bytes> publicToken();
    std::optional<common::Bytes> userPublicToken();
    void setPublicToken(const std::optional<common::Bytes>& token, bool fromServer);
    void setUserPublicToken(const std::optional<common::Bytes>& token, bool fromServer);
    unsigned processModeWithToken(const std::optional<common::Bytes>& token) const;
    unsigned processModeWithTopicManager(const ZEPTopicManager* manager) const;
    std::optional<common::Bytes> tokenForProcessMode(unsigned mode);

    void handleIncomingMessageReceiptWithTopic(const std::optional<std::string>& topic,
                                               const std::optional<common::Bytes>& tracingUUID);

    // ZEPConnectionServerDelegate.
    void connectionWasOpened(ZEPConnectionServer& server) override;
    void connectionWasClosed(ZEPConnectionServer& server) override;
    void connectionTopicsChanged(ZEPConnectionServer& server) override;
    void connectionChangedCriticalReliability(ZEPConnectionServer& server) override;
    bool connectionDelegateHasIdentity(ZEPConnectionServer& server) override;
    bool connectionDelegateIsConnectedToService(ZEPConnectionServer& server) override;
    void connectionDidReceiveOutgoingMessageToSend(ZEPConnectionServer& server,
                                                   platform::push::OutgoingMessage message) override;
    void connectionDidReceiveCancellationForOutgoingMessageWithID(ZEPConnectionServer& server,
                                                                  std::uint64_t messageID) override;
    void connectionDidReceiveFakeMessageToSend(ZEPConnectionServer& server, platform::push::OutgoingMessage message) override;
    void connectionDidRequestPerAppTokenForTopic(ZEPConnectionServer& server, const std::string& topic,
                                                 const std::string& identifier) override;
    void connectionDidInvalidatePerAppTokenForTopic(ZEPConnectionServer& server, const std::string& topic,
                                                    const std::string& identifier) override;
    void connectionHandleAckIncomingMessageWithGuid(ZEPConnectionServer* server, const std::optional<std::string>& guid,
                                                    const std::optional<std::string>& topic,
                                                    const std::optional<common::Bytes>& tracingUUID) override;

    // ZEPTopicManagerDelegate.
    void topicManagerRequestToSendFilter(ZEPTopicManager& manager) override;

    // ZEPSystemMonitorListener: only while connected on the non-cellular interface.
    void systemDidLock() override;
    void systemDidUnlock() override;

    // ZEPAppLaunchStatsDelegate.
    void resourceUpdate(std::uint32_t resourceType, std::uint32_t resourceStatus) override;
    void pendingWorkCanProcess(const std::string& item) override;

    // Messages waiting for the server connection.
    const std::vector<std::pair<std::weak_ptr<ZEPConnectionServer>, platform::push::OutgoingMessage>>&
    pendingOutgoingMessages() const {
        return pendingOutgoingMessages_;
    }

private:
    struct TokenRequest {
        std::weak_ptr<ZEPConnectionServer> connection;
        std::string topic;
        std::string identifier;
    };

    void recreateCacheDictionaries();
    void setTopicsForCategory(long category);
    void sendFilterMessageOnInterface(std::int64_t interface, ZEPTopicManager* manager, bool resetKeepAlive);
    void logTopics() const;
    void processShouldRunChangeIfNecessary();
    void performIdleCheck();
    void recalculateCriticalReliability();
    void updateMainToken(std::optional<common::Bytes>& cached, const std::optional<common::Bytes>& token,
                         bool fromServer, unsigned mode);
    void answerPerAppToken(ZEPConnectionServer& server, const std::string& topic, const std::string& identifier,
                           const std::string& appSpecificIdentifier, const common::Bytes& token, bool fromCache);
    void notifyForIncomingMessage(const platform::push::IncomingMessage& message, ZEPConnectionServer* only = nullptr);
    void processLowPriorityIncomingMessage(platform::push::IncomingMessage message);
    void sendMessageTracingAck(const std::optional<std::string>& topic, const common::Bytes& tracingUUID, int status);

    ZEPEnvironment& environment_;
    ZEPCourierDelegate* delegate_;
    std::vector<std::shared_ptr<ZEPConnectionServer>> connections_;
    std::map<std::string, std::shared_ptr<ZEPConnectionServer>> connectionPortNamesToConnections_;
    std::unique_ptr<ZEPTopicManager> topicManagers_[2];
    std::optional<common::Bytes> cachedPublicToken_;
    std::optional<common::Bytes> cachedUserPublicToken_;
    std::optional<std::string> latestZuvRegion_;
    std::optional<double> serverTimeBase_;
    std::vector<TokenRequest> tokenRequests_;
    std::vector<std::pair<std::weak_ptr<ZEPConnectionServer>, platform::push::OutgoingMessage>> pendingOutgoingMessages_;
    bool enabled_ = false;
    bool enableCriticalReliability_ = false;
    bool isConnectedToService_ = false;
    bool shouldUseInternet_ = false;
    bool shouldRun_ = false;
    bool idleCheckScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd
