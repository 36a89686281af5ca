#pragma once
// The transport of the push proxy between this device and its paired device: small key/value
// messages on the paired-device channel "com.tamsor.private.ferrit.pushproxy". The proxy master
// and slave of each environment send through it and hear their traffic as listener calls; the
// daemon, its delegate, hears presences and whether the proxy can be used. It also tracks
// whether the paired device is nearby and keeps Wi-Fi association and wake-on-Wi-Fi asserted
// while it is away.
//
// Incoming data is taken only from the active paired device, and every key is type-checked:
// a message whose keys do not have their types is dropped.
//
// Lives on the main queue; sends run on its serial send queue.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "daemons/zepd/proxy/ZEPWYNService.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/push/PushMessages.h"

namespace zepd {

inline constexpr std::string_view kZEPPushProxyChannel = "com.tamsor.private.ferrit.pushproxy";

// Commands of a proxy message (key "c").
enum class ZEPProxyCommand : std::int64_t {
    Presence = 1,
    PushToken = 2,
    DaemonAlive = 3,
    Filter = 4,
    Inactive = 5,
    ReceivedPush = 6,
    PushAckResponse = 7,
    ReversePush = 8,
    ReversePushResponse = 9,
    ExpiredNonce = 10,
    MessageSize = 11,
    AppTokenGenerate = 12,
    AppTokenGenerateResponse = 13,
    IsConnected = 14,
    MessageTracing = 15,
};

// A paired device's presence relayed by the proxy manager, to be asserted on its behalf.
struct ZEPProxyPresence {
    std::string guid;
    std::optional<common::Bytes> token;
    std::optional<std::string> hwVersion;
    std::optional<common::Bytes> certificate;
    std::optional<common::Bytes> nonce;
    std::optional<common::Bytes> signature;
};

class ZEPWYNProxyManager;

class ZEPWYNProxyManagerDelegate {
public:
    virtual ~ZEPWYNProxyManagerDelegate() = default;
    virtual void proxyManagerCanUseProxyChanged(ZEPWYNProxyManager& manager, bool canUseProxy) = 0;
    virtual void proxyManagerIncomingPresence(ZEPWYNProxyManager& manager, const ZEPProxyPresence& presence,
                                              const std::string& environmentName) = 0;
};

// The proxy master or slave of one environment. Only the nearby change is required.
class ZEPWYNProxyManagerListener {
public:
    virtual ~ZEPWYNProxyManagerListener() = default;
    virtual void proxyManagerIsNearbyChanged(ZEPWYNProxyManager& manager, bool nearby) = 0;
    virtual void proxyManagerReceivedDaemonAliveNotification(ZEPWYNProxyManager&) {}
    virtual void proxyManagerIncomingPushToken(ZEPWYNProxyManager&, const common::Bytes& /*token*/, const std::string& /*guid*/,
                                               const std::string& /*environmentName*/) {}
    virtual void proxyManagerIncomingFilter(ZEPWYNProxyManager&, const std::string& /*guid*/, const std::string& /*environmentName*/,
                                            const std::vector<std::string>& /*enabled*/, const std::vector<std::string>& /*ignored*/,
                                            const std::vector<std::string>& /*opportunistic*/) {}
    virtual void proxyManagerInactiveReceived(ZEPWYNProxyManager&, const std::string& /*guid*/, const std::string& /*environmentName*/) {}
    virtual void proxyManagerReceivedPush(ZEPWYNProxyManager&, const common::Dictionary& /*push*/, std::int64_t /*interface*/,
                                          std::uint64_t /*generation*/, const std::string& /*guid*/,
                                          const std::string& /*environmentName*/) {}
    virtual void proxyManagerReceivedPushAckResponse(ZEPWYNProxyManager&, std::int64_t /*response*/,
                                                     const std::optional<common::Bytes>& /*messageId*/,
                                                     const std::optional<common::Bytes>& /*token*/, std::int64_t /*interface*/,
                                                     std::uint64_t /*generation*/, const std::string& /*guid*/,
                                                     const std::string& /*environmentName*/) {}
    virtual void proxyManagerSendReversePush(ZEPWYNProxyManager&, platform::push::OutgoingMessage /*message*/,
                                             const std::string& /*guid*/, const std::string& /*environmentName*/) {}
    virtual void proxyManagerReversePushResponse(ZEPWYNProxyManager&, std::int64_t /*response*/, const std::string& /*messageGUID*/,
                                                 std::uint64_t /*messageId*/, const std::string& /*guid*/,
                                                 const std::string& /*environmentName*/) {}
    virtual void proxyManagerExpiredNonce(ZEPWYNProxyManager&, std::optional<std::uint64_t> /*serverTime*/, const std::string& /*guid*/,
                                          const std::string& /*environmentName*/) {}
    // One of the two sizes per message; the other is none.
    virtual void proxyManagerIncomingMessageSize(ZEPWYNProxyManager&, std::optional<std::uint64_t> /*messageSize*/,
                                                 std::optional<std::uint64_t> /*largeMessageSize*/, const std::string& /*guid*/,
                                                 const std::string& /*environmentName*/) {}
    virtual void proxyManagerAppTokenGenerate(ZEPWYNProxyManager&, const common::Bytes& /*topicHash*/,
                                              const std::optional<common::Bytes>& /*baseToken*/, std::uint16_t /*appId*/,
                                              const std::string& /*guid*/, const std::string& /*environmentName*/) {}
    virtual void proxyManagerAppTokenGenerateResponse(ZEPWYNProxyManager&, const std::optional<common::Bytes>& /*token*/,
                                                      std::optional<std::int64_t> /*errorCode*/, const std::string& /*guid*/,
                                                      const std::string& /*environmentName*/) {}
    virtual void proxyManagerIsConnected(ZEPWYNProxyManager&, bool /*connected*/, const std::string& /*guid*/,
                                         const std::string& /*environmentName*/) {}
    virtual void proxyManagerMessageTracing(ZEPWYNProxyManager&, std::uint32_t /*status*/, const std::optional<std::string>& /*topic*/,
                                            const std::optional<common::Bytes>& /*tracingUUID*/,
                                            const std::optional<common::Bytes>& /*token*/, const std::string& /*guid*/,
                                            const std::string& /*environmentName*/) {}
};

// Told when a client message handed to the service fails: its originator's answer.
using ZEPProxySendFailureHandler = std::function<void(const platform::push::OutgoingMessage&, const common::Error&)>;

class ZEPWYNProxyManager : public ZEPWYNServiceDelegate {
public:
    // Sets the service up in the background with `makeService` (none: the platform's channel).
    explicit ZEPWYNProxyManager(ZEPWYNServiceMaker makeService = {});
    ~ZEPWYNProxyManager() override;
    ZEPWYNProxyManager(const ZEPWYNProxyManager&) = delete;
    ZEPWYNProxyManager& operator=(const ZEPWYNProxyManager&) = delete;

    // Not owned; cleared (nullptr) before the delegate goes away.
    virtual void setDelegate(ZEPWYNProxyManagerDelegate* delegate) { delegate_ = delegate; }
    // One listener per environment name; a later one replaces an earlier one.
    void setListener(ZEPWYNProxyManagerListener* listener, const std::string& environmentName);
    // Removes the entry only when it is this listener.
    void removeListener(ZEPWYNProxyManagerListener* listener, const std::string& environmentName);

    bool canUseProxy() const;
    bool isNearby() const { return nearby_; }
    bool hasService() const { return service_ != nullptr; }
    const std::optional<std::string>& recentDaemonAliveGuid() const { return recentDaemonAliveGuid_; }
    std::size_t pendingZEPMessageCount() const;
    // Outcomes the service reported before their send came back; none once no send is on its way.
    std::size_t earlyOutcomeCount() const { return earlyOutcomes_.size(); }
    // Whether Wi-Fi association and wake-on-Wi-Fi are asserted now.
    bool isAssertingWiFi() const { return assertingWiFi_; }

    // The send operations, one per command.
    void sendPresence(const std::string& environmentName, const std::string& guid, const std::optional<common::Bytes>& token,
                      const std::optional<std::string>& hwVersion, const std::optional<common::Bytes>& certificate,
                      const std::optional<common::Bytes>& nonce, const std::optional<common::Bytes>& signature);
    void sendPushToken(const common::Bytes& token, const std::string& guid, const std::string& environmentName);
    void sendFilter(const std::string& environmentName, const std::string& guid, const std::vector<std::string>& enabled,
                    const std::vector<std::string>& ignored, const std::vector<std::string>& opportunistic);
    void sendInactive(const std::string& environmentName, const std::string& guid);
    void sendReceivedPush(const common::Dictionary& push, std::int64_t interface, std::uint64_t generation, const std::string& guid,
                          const std::string& environmentName);
    void sendResponse(std::int64_t response, const std::optional<common::Bytes>& messageId, const std::optional<common::Bytes>& token,
                      std::int64_t interface, std::uint64_t generation, const std::string& guid, const std::string& environmentName);
    void sendMessage(const platform::push::OutgoingMessage& message, const std::string& guid, const std::string& environmentName,
                     ZEPProxySendFailureHandler onFailure = {});
    void sendReversePushResponse(std::int64_t response, const std::string& messageGUID, std::uint64_t messageId,
                                 const std::string& guid, const std::string& environmentName);
    void sendExpiredNonce(std::optional<std::uint64_t> serverTime, const std::string& guid, const std::string& environmentName);
    void sendMessageSize(std::uint64_t size, const std::string& guid, const std::string& environmentName);
    void sendLargeMessageSize(std::uint64_t size, const std::string& guid, const std::string& environmentName);
    void sendAppTokenGenerate(const common::Bytes& topicHash, const std::optional<common::Bytes>& baseToken, std::uint16_t appId,
                              const std::string& guid, const std::string& environmentName);
    void sendAppTokenGenerateResponse(const std::optional<common::Bytes>& token, const std::optional<common::Error>& error,
                                      const std::string& guid, const std::string& environmentName);
    void sendProxyIsConnected(bool connected, const std::string& guid, const std::string& environmentName);
    void sendMessageTracingStatus(std::uint32_t status, const std::optional<std::string>& topic,
                                  const std::optional<common::Bytes>& tracingUUID, const std::optional<common::Bytes>& token,
                                  const std::string& guid, const std::string& environmentName);

    void sendProxyMessage(const common::Dictionary& message);
    // With a client message, a failed send is reported to its originator.
    void sendProxyMessage(const common::Dictionary& message, const std::optional<platform::push::OutgoingMessage>& zepMessage,
                          ZEPProxySendFailureHandler onFailure = {});
    void removeAllPendingZEPMessages();

    // ZEPWYNServiceDelegate.
    void serviceIncomingData(const common::Bytes& data, const std::string& fromID) override;
    void serviceDidSend(const std::string& identifier, bool success, const std::optional<common::Error>& error) override;
    void serviceDevicesChanged(const std::vector<ZEPWYNDevice>& devices) override;
    void serviceNearbyDevicesChanged(const std::vector<ZEPWYNDevice>& devices) override;
    void serviceDidSwitchActivePairedDevice(const std::optional<ZEPWYNDevice>& device,
                                            common::OnceCallback<void()> acknowledge) override;

    static bool shouldAssertWiFi();

private:

    struct PendingZEPMessage {
        platform::push::OutgoingMessage message;
        ZEPProxySendFailureHandler onFailure;
    };
    struct Outcome {
        bool success = false;
        std::optional<common::Error> error;
    };

    void serviceCreated(std::shared_ptr<ZEPWYNService> service, std::vector<ZEPWYNDevice> devices);
    // A send came back from the send queue, taken by the service (with its identifier) or not.
    void sendSettled(const std::optional<std::string>& identifier, std::int64_t command, std::optional<PendingZEPMessage> pending);
    // The service took a send; its outcome may have come first.
    void sendAccepted(const std::string& identifier, std::int64_t command, std::optional<PendingZEPMessage> pending);
    void finishSend(const std::string& identifier, const Outcome& outcome, std::optional<PendingZEPMessage> pending);
    void noteActiveDevice(const std::vector<ZEPWYNDevice>& devices);
    void checkNearbyDevices(const std::vector<ZEPWYNDevice>& devices);
    void sendDaemonAliveMessage();
    void checkWiFiAssertion();
    void updateWiFiAssertion();
    void deliver(const common::Dictionary& message, std::int64_t command);
    ZEPWYNProxyManagerListener* listenerFor(const std::string* environmentName) const;

    std::shared_ptr<ZEPWYNService> service_;
    ZEPWYNProxyManagerDelegate* delegate_ = nullptr;
    std::map<std::string, ZEPWYNProxyManagerListener*> environmentToListener_;
    bool nearby_ = false;
    bool phoneSide_ = false;
    // The paired device in use now: only its data is taken.
    std::optional<std::string> activeDeviceID_;
    std::optional<std::string> recentDaemonAliveGuid_;
    // Accepted sends awaiting their outcome, with the client message when there is one (the
    // outgoing-message map), and outcomes that came before their send's acceptance.
    std::map<std::string, std::optional<PendingZEPMessage>> zepOutgoingMessageMap_;
    std::map<std::string, Outcome> earlyOutcomes_;
    std::size_t sendsInFlight_ = 0;
    platform::Timer wiFiAssertionTimer_;
    bool assertingWiFi_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

using ZEPProxyManagerMaker = std::function<std::unique_ptr<ZEPWYNProxyManager>()>;

}  // namespace zepd
