#pragma once
// The courier's partner in proxy mode: while this device should not use its own connection for
// an environment and the paired device is near, the paired device's daemon connects to the push
// server on this device's behalf. The master announces this device's presence to it, hands it
// the topics and the clients' messages, and turns its messages (pushes, tokens, sizes, answers,
// connection state) into calls on the courier, its delegate. Messages for another GUID or
// environment are ignored. Lives on the main queue.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/zepd/proxy/ZEPWYNProxyManager.h"
#include "daemons/zepd/queues/ZEPOutgoingMessageQueue.h"

namespace zepd {

class ZEPEnvironment;

struct ZEPLoginMaterial {
    std::optional<common::Bytes> certificate, nonce, signature;
};

class ZEPProxyMasterDelegate {
public:
    virtual ~ZEPProxyMasterDelegate() = default;
    virtual ZEPLoginMaterial proxyMasterGenerateCert(std::optional<std::uint64_t> serverTime) = 0;
    virtual std::optional<common::Bytes> proxyMasterPublicToken() = 0;
    virtual void proxyMasterReceivedPushToken(const common::Bytes& token) = 0;
    virtual void proxyMasterReceivedMessageSize(std::optional<std::uint64_t> messageSize, std::optional<std::uint64_t> largeMessageSize) = 0;
    virtual void proxyMasterRequestFilter() = 0;
    virtual void proxyMasterReceivedPush(const common::Dictionary& push, std::int64_t interface, std::uint64_t generation) = 0;
    virtual void proxyMasterReceivedAppTokenGenerateResponse(const std::optional<common::Bytes>& token,
                                                             const std::optional<common::Error>& error) = 0;
    virtual void proxyMasterIsConnectedChanged(bool connected) = 0;
};

class ZEPProxyMaster final : public ZEPWYNProxyManagerListener {
public:
    // The first expired-nonce retry waits this long, each next one twice as long; none is
    // scheduled once the wait would pass the limit.
    static constexpr std::chrono::seconds kFirstPresenceRetryDelay{2};
    static constexpr std::chrono::seconds kMaxPresenceRetryDelay{600};

    explicit ZEPProxyMaster(const ZEPEnvironment& environment);
    ~ZEPProxyMaster() override;
    ZEPProxyMaster(const ZEPProxyMaster&) = delete;
    ZEPProxyMaster& operator=(const ZEPProxyMaster&) = delete;

    const std::string& guid() const { return guid_; }
    std::string description() const;
    void setProxyManager(ZEPWYNProxyManager* manager);
    void setDelegate(ZEPProxyMasterDelegate* delegate) { delegate_ = delegate; }
    void setActive(bool active);
    bool isActive() const { return active_; }
    bool isConnected() const { return isConnected_; }
    void setIsConnected(bool connected);
    // Client messages sent through the paired device and awaiting their result.
    std::size_t outgoingMessageCount() const { return outgoingMessages_.size(); }
    // The delay the next expired-nonce retry waits.
    std::chrono::seconds presenceRetryDelay() const { return presenceRetryDelay_; }

    void sendPresenceMessage();
    void sendInactiveMessage();
    void setEnabledTopics(const std::vector<std::string>& enabled, const std::vector<std::string>& ignored,
                          const std::vector<std::string>& opportunistic);
    // A client message handed over by the courier's queue in proxy mode.
    void sendMessage(const std::shared_ptr<ZEPOutgoingMessageOriginator>& originator, platform::push::OutgoingMessage message);
    void sendAppTokenGenerate(const common::Bytes& topicHash, const std::optional<common::Bytes>& baseToken, std::uint16_t appId);
    void sendResponse(std::int64_t response, const std::optional<common::Bytes>& messageId, const std::optional<common::Bytes>& token,
                      std::int64_t interface, std::uint64_t generation);
    void sendMessageTracingAck(std::uint32_t status, const std::optional<std::string>& topic,
                               const std::optional<common::Bytes>& tracingUUID, const std::optional<common::Bytes>& token);

    // ZEPWYNProxyManagerListener.
    void proxyManagerIsNearbyChanged(ZEPWYNProxyManager& manager, bool nearby) override;
    void proxyManagerReceivedDaemonAliveNotification(ZEPWYNProxyManager& manager) override;
    void proxyManagerIncomingPushToken(ZEPWYNProxyManager&, const common::Bytes& token, const std::string& guid,
                                       const std::string& environmentName) override;
    void proxyManagerIncomingMessageSize(ZEPWYNProxyManager&, std::optional<std::uint64_t> messageSize,
                                         std::optional<std::uint64_t> largeMessageSize, const std::string& guid,
                                         const std::string& environmentName) override;
    void proxyManagerReceivedPush(ZEPWYNProxyManager&, const common::Dictionary& push, std::int64_t interface, std::uint64_t generation,
                                  const std::string& guid, const std::string& environmentName) override;
    void proxyManagerReversePushResponse(ZEPWYNProxyManager&, std::int64_t response, const std::string& messageGUID,
                                         std::uint64_t messageId, const std::string& guid, const std::string& environmentName) override;
    void proxyManagerExpiredNonce(ZEPWYNProxyManager&, std::optional<std::uint64_t> serverTime, const std::string& guid,
                                  const std::string& environmentName) override;
    void proxyManagerAppTokenGenerateResponse(ZEPWYNProxyManager&, const std::optional<common::Bytes>& token,
                                              std::optional<std::int64_t> errorCode, const std::string& guid,
                                              const std::string& environmentName) override;
    void proxyManagerIsConnected(ZEPWYNProxyManager&, bool connected, const std::string& guid,
                                 const std::string& environmentName) override;

private:
    struct Pending {
        std::weak_ptr<ZEPOutgoingMessageOriginator> originator;
        platform::push::OutgoingMessage message;
    };

    void sendPresenceMessageWithServerTime(std::optional<std::uint64_t> serverTime);
    void failAllPendingMessages();
    void finishMessage(const std::string& messageGUID, const common::Error& result);
    bool isMine(const std::string& guid, const std::string& environmentName) const;
    // The same, after the line that shows the received and own GUID and environment.
    bool isMineLogged(const char* operation, const std::string& guid, const std::string& environmentName) const;
    const std::string& environmentName() const;
    bool nearby() const { return proxyManager_ && proxyManager_->isNearby(); }

    ZEPProxyMasterDelegate* delegate_ = nullptr;
    ZEPWYNProxyManager* proxyManager_ = nullptr;
    const ZEPEnvironment& environment_;
    const std::string guid_;
    // Message GUID -> originator and message.
    std::map<std::string, Pending> outgoingMessages_;
    std::chrono::seconds presenceRetryDelay_{0};
    bool active_ = false;
    bool isConnected_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zepd
