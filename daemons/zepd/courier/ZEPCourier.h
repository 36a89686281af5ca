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
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/zepd/connection/ZEPConnectionMethodPicker.h"
#include "daemons/zepd/connection/ZEPCourierConnection.h"
#include "daemons/zepd/courier/ZEPClientIdentity.h"
#include "daemons/zepd/daemon/ZEPConnectionServer.h"
#include "daemons/zepd/courier/ZEPChannelBookkeeping.h"
#include "daemons/zepd/queues/ZEPOutgoingMessageQueue.h"
#include "daemons/zepd/queues/ZEPOutgoingQueue.h"
#include "daemons/zepd/queues/ZEPPushHistory.h"
#include "daemons/zepd/queues/ZEPTTLCollection.h"
#include "daemons/zepd/daemon/ZEPTopicManager.h"
#include "daemons/zepd/metrics/ZEPAppLaunchStats.h"
#include "daemons/zepd/metrics/ZEPMetricLoggers.h"
#include "daemons/zepd/metrics/ZEPSystemMonitor.h"
#include "daemons/zepd/network/ZEPNetworkMonitor.h"
#include "daemons/zepd/proxy/ZEPProxyMaster.h"
#include "daemons/zepd/proxy/ZEPProxySlave.h"
#include "platform/connectiontimers/InterfaceMonitor.h"
#include "platform/notify/Notify.h"
#include "platform/telephony/CarrierBundleHelper.h"

namespace platform::connectiontimers {
class ConnectionTimer;
}
namespace platform::network {
class PathMonitor;
struct NetworkPath;
}

namespace zepd {

class ZEPConfiguration;
class ZEPCourier;
class ZEPEnvironment;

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
inline constexpr std::string_view kZEPFirstUnlockNotification = "com.tamsor.mobile.mosketd.first_unlock";
// Posted by the host-link service when it changes the device identity.
inline constexpr std::string_view kZEPHostLinkIdentityChangedNotification = "com.tamsor.brockel.identity-changed";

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
                         public ZEPAppLaunchStatsDelegate,
                         public ZEPCourierConnectionDelegate,
                         public ZEPTTLCollectionDelegate,
                         public ZEPNetworkMonitorDelegate,
                         public ZEPOutgoingMessageQueueDelegate,
                         public platform::connectiontimers::InterfaceMonitorDelegate,
                         public platform::telephony::CarrierBundleHelperDelegate,
                         public ZEPProxySlaveDelegate,
                         public ZEPProxyMasterDelegate {
public:
    ZEPCourier(ZEPEnvironment& environment, ZEPCourierDelegate* delegate);
    ~ZEPCourier() override;
    ZEPCourier(const ZEPCourier&) = delete;
    ZEPCourier& operator=(const ZEPCourier&) = delete;

    ZEPEnvironment& environment() const { return environment_; }
    // The carrier bundle's operator name.
    std::optional<std::string> copyOperatorName() const;
    std::string debugDescription() const;
    static ZEPCourier* primaryCourier();

    // Lifecycle, set by the daemon.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    void requestConnectionIfNeeded();
    void invalidateDeviceIdentity();
    void periodicSignalFired();
    void canUseProxyChanged();
    // A paired device's presence to assert on its behalf, through its proxy slave.
    void incomingPresence(const ZEPProxyPresence& presence);
    std::size_t countActiveSlaves() const;
    const std::map<std::string, std::shared_ptr<ZEPProxySlave>>& proxySlaves() const { return proxySlaves_; }
    // Proxy mode's master; none before the first proxy mode.
    const ZEPProxyMaster* proxyMaster() const { return proxyMaster_.get(); }
    void performKeepAlive();
    bool isConnectedToService() const { return isConnectedToService_; }
    bool shouldUseInternet() const { return shouldUseInternet_; }
    std::optional<std::string> ifname() const;
    double currentKeepAliveInterval() const;
    bool hasIdentity();
    ZEPCourierConnection& courierConnection() { return *courierConnection_; }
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

    // CarrierBundleHelperDelegate: on the helper's queue; the keep-alive check runs on main.
    void carrierBundleDidChange() override;
    // ZEPTTLCollectionDelegate: message identifiers whose delivery receipt did not come.
    void ttlCollectionItemsDidExpire(ZEPTTLCollection& collection, std::vector<common::Value> items) override;
    // Internal builds only: message identifiers awaiting a delivery receipt.
    ZEPTTLCollection* chirraGUIDTTLCollection() const { return chirraGUIDTTLCollection_.get(); }

    // ZEPAppLaunchStatsDelegate.
    void resourceUpdate(std::uint32_t resourceType, std::uint32_t resourceStatus) override;
    void pendingWorkCanProcess(const std::string& item) override;

    // ZEPCourierConnectionDelegate.
    void courierConnectionDisconnectStreamOnInterface(ZEPCourierConnection& connection, std::int64_t interface) override;
    void courierConnectionManagerHandleEvent(ZEPCourierConnection& connection,
                                             platform::connectiontimers::ConnectionManager& manager, int event,
                                             const platform::connectiontimers::ConnectionManagerEventContext& context,
                                             std::int64_t interface) override;
    std::size_t courierConnectionDataReceived(ZEPCourierConnection& connection, std::span<const std::uint8_t> data,
                                              std::int64_t interface, std::uint32_t generation) override;
    void courierConnectionStreamEndedOnInterface(ZEPCourierConnection& connection, std::int64_t interface) override;
    void courierConnectionErrorOccured(ZEPCourierConnection& connection, const common::Error& error,
                                       std::int64_t interface) override;
    void courierConnectionParserErrorMessage(ZEPCourierConnection& connection, const std::string& message,
                                             std::int64_t interface) override;
    void courierConnectionReceivedServerBag(ZEPCourierConnection& connection,
                                            const std::shared_ptr<ZEPConfiguration>& bag) override;
    void courierConnectionHasDeterminedServerHostname(ZEPCourierConnection& connection, const std::string& host,
                                                      std::int64_t interface) override;
    void courierConnectionHasConnected(ZEPCourierConnection& connection, const common::Dictionary& context,
                                       bool packedFormat, bool secureHandshakeEnabled, std::int64_t interface) override;
    void courierConnectionConnectionEstablishTimerFired(ZEPCourierConnection& connection, std::int64_t interface) override;
    void courierConnectionKeepAliveResponseTimerFired(ZEPCourierConnection& connection, std::int64_t interface) override;

    // ZEPProxySlaveDelegate.
    void pushTokenBecameInvalidForSlave(ZEPProxySlave& slave) override;
    void requestFilterForSlave(ZEPProxySlave& slave) override;
    void slaveBecameInactive(ZEPProxySlave& slave) override;
    void slaveRequestPushAckResponse(ZEPProxySlave& slave, std::int64_t response, const std::optional<common::Bytes>& messageId,
                                     const std::optional<common::Bytes>& token, std::int64_t interface, std::uint64_t generation) override;
    void slaveRequestSendOutgoingMessage(ZEPProxySlave& slave, platform::push::OutgoingMessage message) override;
    void slaveRequestAppTokenGenerate(ZEPProxySlave& slave, const common::Bytes& topicHash, const std::optional<common::Bytes>& baseToken,
                                      std::uint16_t appId) override;
    void slaveMessageTracing(ZEPProxySlave& slave, std::uint32_t status, const std::optional<std::string>& topic,
                             const std::optional<common::Bytes>& tracingUUID, const std::optional<common::Bytes>& token) override;

    // ZEPProxyMasterDelegate.
    ZEPLoginMaterial proxyMasterGenerateCert(std::optional<std::uint64_t> serverTime) override;
    std::optional<common::Bytes> proxyMasterPublicToken() override;
    void proxyMasterReceivedPushToken(const common::Bytes& token) override;
    void proxyMasterReceivedMessageSize(std::optional<std::uint64_t> messageSize, std::optional<std::uint64_t> largeMessageSize) override;
    void proxyMasterRequestFilter() override;
    void proxyMasterReceivedPush(const common::Dictionary& push, std::int64_t interface, std::uint64_t generation) override;
    void proxyMasterReceivedAppTokenGenerateResponse(const std::optional<common::Bytes>& token,
                                                     const std::optional<common::Error>& error) override;
    void proxyMasterIsConnectedChanged(bool connected) override;

    // ZEPOutgoingMessageQueueDelegate.
    bool shouldForceShortTimeouts() override;
    void outgoingMessageQueueRequestCriticalMessageFlush(std::uint16_t paddingLength) override;
    void outgoingMessageQueueLateAcknowledgmentForCriticalOutgoingMessage(const ZEPQueuedOutgoingMessage& message) override;
    void outgoingMessageQueueShortMessageTimeoutExceeded() override;

    // ZEPNetworkMonitorDelegate.
    void networkMonitorEvaluateDualModeState(ZEPNetworkMonitor& monitor, bool shouldUseDualMode) override;
    void networkMonitorWiFiBecameAssociated(ZEPNetworkMonitor& monitor) override;
    void networkMonitorEnableWiFiAssertionForPiggybackConnection(ZEPNetworkMonitor& monitor, bool enable) override;
    // InterfaceMonitorDelegate.
    void interfaceLinkQualityChanged(platform::connectiontimers::InterfaceMonitor& monitor,
                                     std::optional<std::int64_t> previous) override;
    void interfaceReachabilityChanged(platform::connectiontimers::InterfaceMonitor& monitor) override;
    void interfaceRadioHotnessChanged(platform::connectiontimers::InterfaceMonitor& monitor) override;

    ZEPNetworkMonitor& networkMonitor() { return *networkMonitor_; }
    const ZEPConnectionMethodPicker* connectionMethodPicker() const { return connectionMethodPicker_.get(); }
    bool hasPendingMessageReconnectTimer() const { return pendingMessageReconnectTimer_ != nullptr; }
    bool hasDelayedReconnectTimer() const { return delayedReconnectTimer_ != nullptr; }
    std::uint32_t consecutiveConnectionFailureCount() const { return consecutiveConnectionFailureCount_; }
    const ZEPOutgoingMessageQueue& outgoingMessageQueue() const { return outgoingMessageQueue_; }

private:
    class ServerOriginator;
    class SelfOriginator;
    // The messaging service's delivery receipts, watched on internal installs.
    void recordChirraGuidIfNecessary(const platform::push::IncomingMessage& message);
    void noteChirraDeliveryReceiptIfNecessary(const platform::push::OutgoingMessage& message);
    void sendMissingDeliveryReceiptErrorMessageForGuid(const common::Value& guid);
    void handleResultForSendingOwnMessage(const std::optional<common::Error>& error, const platform::push::OutgoingMessage& message);
    // Queues a message and sends it at once when a channel is connected, else connects.
    void enqueueMessage(platform::push::OutgoingMessage message, const std::shared_ptr<ZEPOutgoingMessageOriginator>& originator,
                        const std::string& originatorName);

    // Connection management.
    bool shouldRun() const;
    bool computeShouldUseInternet() const;
    void processShouldUseInternetChangeIfNecessary();
    void setIsConnectedToService(bool connected);
    void adjustIsConnectedToService();
    bool adjustConnection(std::int64_t preference = 3);
    bool connectStreamWithInterfacePreference(std::int64_t preference);
    void disconnectAllStreams();
    void disconnectStreamForInterface(std::int64_t interface);
    void forceReconnections();
    void handleConnectionFailureOnInterface(std::int64_t interface, bool forceDelayedReconnect);
    void clearReconnectTimers();
    void armReconnectTimer(std::unique_ptr<platform::connectiontimers::ConnectionTimer>& timer, double seconds,
                           void (ZEPCourier::*fired)());
    void delayedReconnectTimerFired();
    void pendingMessageReconnectTimerFired();
    static bool isCellularRidar();
    // The address cache.
    void cacheIPAddress(const std::optional<std::string>& address, std::int64_t interface);
    void useCachedLastIPIfPossible(std::int64_t interface);
    ZEPSymptomReporter& symptomReporter();
    bool isInterfaceUsable(std::int64_t interface) const;
    bool isInternetReachableOnInterface(std::int64_t interface) const;
    bool isWWANInterfaceSuspended() const;
    void networkPathChanged(const platform::network::NetworkPath& path);
    void keepAliveEventOnInterface(const platform::connectiontimers::ConnectionManager& manager, bool firedEarly,
                                   std::int64_t interface);
    void persistentInterfaceEvent(bool up, std::int64_t interface);
    void handleConnectionSuspendedOnInterface(std::int64_t interface);
    void handleConnectionRecoverFromSuspensionOnInterface(std::int64_t interface);
    // Handshake and identity.
    std::optional<ZEPIdentity> getClientIdentity();
    void processInvalidIdentity();
    void deleteClientIdentityRequestingReplacement();
    bool processPotentialIdentityChanged();
    void handleLostPushTokens();
    void refreshCertNonceAndSignatureWithServerTime(std::optional<std::uint64_t> serverTime);
    void sendPresenceMessage(std::int64_t interface, std::optional<std::uint64_t> serverTime);
    void didFinishAssertingAllPresences(std::int64_t interface);
    void handleConnectedMessage(const common::Dictionary& message, std::int64_t interface);
    bool handleRedirectMessage(const common::Dictionary& message, std::int64_t interface);
    // The interfaces.
    platform::connectiontimers::InterfaceMonitor* interfaceMonitorOnInterface(std::int64_t interface) const;
    std::int64_t linkQualityForInterface(std::int64_t interface) const;
    // For metrics: the link quality as a number, none when unknown.
    double linkQualityOf(std::int64_t interface) const {
        const std::int64_t q = linkQualityForInterface(interface);
        return q == -2 ? 0.0 : static_cast<double>(q);
    }
    // The metric connection type: 2 for NonCellular, 1 for anything else.
    static std::uint32_t connectionTypeForInterface(std::int64_t interface) {
        return interface == kZEPInterfaceNonCellular ? 2 : 1;
    }
    bool isWiFiLinkQualityBetter() const;
    void notePush();
    // Incoming messages.
    void dispatchMessage(const common::Dictionary& message, std::int64_t interface, std::uint32_t generation);
    // fromMaster: a push this device's paired device received for it (proxy mode).
    void handleMessageMessage(const common::Dictionary& message, std::int64_t interface, std::uint32_t generation, bool fromMaster);
    // numericId: the wire identifier, as logged.
    void acknowledgePush(std::uint8_t response, const std::optional<common::Bytes>& messageId, std::uint32_t numericId,
                         const std::optional<common::Bytes>& token, std::int64_t interface, std::uint32_t generation, bool fromMaster);
    // The paired-device proxy (CourierProxy.cpp).
    ZEPWYNProxyManager* proxyManager() const;
    bool canUseProxy() const;
    std::shared_ptr<ZEPProxySlave> findActiveSlaveWithToken(const std::optional<common::Bytes>& token) const;
    // With `connectedOnInterface`, only a slave connected there.
    std::shared_ptr<ZEPProxySlave> findSlaveWithToken(const std::optional<common::Bytes>& token,
                                                      std::optional<std::int64_t> connectedOnInterface = std::nullopt) const;
    void processPendingProxyPresences();
    void clearPendingProxyPresence();
    void clearProxySlavesOnInterface(std::int64_t interface);
    bool handleSlaveDisconnectConfirmation(std::int64_t interface);
    bool handleSlaveConnectedResponse(const common::Dictionary& response, std::int64_t interface, std::uint64_t status);
    void sendSlaveFilter(ZEPProxySlave& slave, std::int64_t interface);
    bool routePushToSlave(const common::Dictionary& message, const std::optional<common::Bytes>& token,
                          const std::optional<common::Bytes>& baseToken, const std::vector<common::Bytes>& currentTokens,
                          std::int64_t interface, std::uint32_t generation);
    void applyMessageSizes(const common::Dictionary& response);
    void setMessageSize(std::uint64_t size);
    void setLargeMessageSize(std::uint64_t size);
    bool isProxyMasterActive() const;
    void enterProxyMode();
    void leaveProxyMode();
    bool sendThroughProxyMasterIfActive(const std::shared_ptr<ZEPOutgoingMessageOriginator>& originator,
                                        platform::push::OutgoingMessage& message);
    void sendTopicsToProxyMaster(const TopicHashMap& enabled, const TopicHashMap& ignored, const TopicHashMap& opportunistic);
    void processStoredIncomingMessages();
    void processStoredOutgoingMessages();
    void processIsPowerEfficientToSendChange();
    void processStoredIncomingMessagesForConnection(ZEPConnectionServer& server);
    std::vector<common::Bytes> currentTokens() const;
    static DeviceTraits deviceTraits();
    void dumpLogsForInconsistencyIfNecessary();
    void applyCarrierBundleKeepAliveChoice();
    void schedulePendingWorkUpdate();
    void updatePendingWork();
    void processPendingWorkForTopic(const std::string& topic);
    bool deviceUnderFirstLock() const;
    // Keep-alive.
    void performKeepAliveOnInterface(std::int64_t interface, bool shortInterval, int action);
    void storeKeepAliveAckTimeOnInterface(std::int64_t interface);
    void updateWiFiKeepAliveIntervalIfNecessary(std::int64_t interface);
    // The keep-alive-succeeded or -failed metric from the channel's context, which it then clears.
    void submitKeepAliveTLMOnInterface(std::int64_t interface, bool succeeded);
    double secondsSinceContextDate(std::string_view key, std::int64_t interface) const;
    std::uint32_t dualChannelState() const;
    // The device facts and interval (in minutes) a presence or keep-alive on the interface carries.
    KeepAliveMetadata keepAliveMetadataOnInterface(std::int64_t i, std::int32_t delayedResponseInterval) const;
    void handleKeepAliveResponseMessage(const common::Dictionary& message, std::int64_t interface);
    void handleKeepAliveAckMessage(const common::Dictionary& message, std::int64_t interface);
    void resetKeepAliveOnInterface(std::int64_t interface);
    void delayedPerformKeepAliveOnInterface(std::int64_t interface);
    void handleFlushMessage(const common::Dictionary& message, std::int64_t interface);
    // Outgoing messages and token requests.
    void sendQueuedOutgoingMessages();
    void sendQueuedOutgoingMessagesForTokenState(const ZEPOutgoingMessageOriginator* originator);
    void sendOutgoingMessage(ZEPQueuedOutgoingMessage& message);
    void handleOutgoingMessageAcknowledgment(const common::Dictionary& message, std::int64_t interface);
    void handleAppTokenGenerateResponse(const common::Dictionary& message, std::int64_t interface);
    static std::uint16_t perAppTokenAppId(const std::string& identifier);

    void recreateCacheDictionaries();
    void setTopicsForCategory(long category);
    void sendFilterMessageOnInterface(std::int64_t interface, ZEPTopicManager* manager, bool resetKeepAlive);
    void logTopics() const;
    void processShouldRunChangeIfNecessary();
    void performIdleCheck();
    // Critical reliability.
    void recalculateCriticalReliability();
    void refreshCriticalReliabilityTimerWithShortKeepAlive(bool shortKeepAlive);
    void criticalReliabilityFlushTimerFired();
    void performFlushWithPaddingLength(std::uint16_t length);
    // A client's (or critical reliability's) keep-alive or connection, at most once per 60 s.
    void requestKeepAlive(bool keepAlive, bool connection, bool shortInterval, std::int64_t interface);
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
    ZEPOutgoingQueue tokenRequestQueue_;
    std::unique_ptr<ZEPCourierConnection> courierConnection_;
    ZEPOutgoingMessageQueue outgoingMessageQueue_;
    std::map<const ZEPConnectionServer*, std::shared_ptr<ServerOriginator>> originators_;
    std::shared_ptr<SelfOriginator> selfOriginator_;
    std::unique_ptr<ZEPPushHistory> pushHistory_;
    std::unique_ptr<ZEPTTLCollection> chirraGUIDTTLCollection_;
    std::optional<ZEPIdentity> clientIdentity_;
    std::optional<common::Bytes> certificate_, nonce_, signature_;
    std::optional<double> lastPresence_;
    std::uint32_t presenceMessageState_[2] = {0, 0};
    bool secureHandshakeEnabled_[2] = {false, false};
    ZEPChannelBookkeeping channelBookkeeping_;
    std::uint32_t consecutiveConnectionFailureCount_ = 0;
    double lastConnectionAttempt_ = 0;
    double lastClientRequestedKeepaliveTime_ = 0;
    double keepAliveV2TimeDriftMaximum_ = 30;
    double slowReceiveThreshold_ = 60;
    double delayedReconnectInterval_ = 0;
    std::uint32_t firstUnlockDeliveryStatusPercentage_ = 1;
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> delayedReconnectTimer_;
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> pendingMessageReconnectTimer_;
    std::unique_ptr<ZEPConnectionMethodPicker> connectionMethodPicker_;
    std::unique_ptr<ZEPSymptomReporter> symptomReporter_;
    double lastIPCachingTTLSeconds_ = 0;
    std::uint32_t lastIPCachingPercentage_ = 0;
    platform::Timer delayedKeepAlive_[2];
    std::optional<std::uint64_t> delayedKeepAlivePowerAssertion_;
    std::vector<platform::notify::Registration> identityObservers_;
    std::map<const ZEPConnectionServer*, platform::Timer> storedReplays_;
    platform::Timer inconsistencyCheck_;
    platform::Timer pendingWorkUpdate_;
    std::unique_ptr<platform::network::PathMonitor> pathMonitor_;
    std::unique_ptr<ZEPNetworkMonitor> networkMonitor_;
    std::optional<std::uint64_t> criticalReliabilityPowerAssertion_;
    double lastLateCriticalOutgoingMessageAcknowledgmentReconnectTime_ = 0;
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> criticalReliabilityTimer_;
    platform::Timer criticalFlushTimer_;
    // WWAN, NonCellular.
    std::unique_ptr<platform::connectiontimers::InterfaceMonitor> interfaceMonitors_[2];
    std::int32_t lastPushRAT_ = -1;
    std::int32_t lastPushLQ_ = -2;
    std::optional<double> becameInconsistentTime_;
    std::map<std::string, std::shared_ptr<ZEPProxySlave>> proxySlaves_;
    std::shared_ptr<ZEPProxySlave> proxySlaveWithOutstandingPresence_;
    std::unique_ptr<ZEPProxyMaster> proxyMaster_;
    bool enabled_ = false;
    bool enableCriticalReliability_ = false;
    bool isConnectedToService_ = false;
    bool shouldUseInternet_ = false;
    bool shouldRun_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd
