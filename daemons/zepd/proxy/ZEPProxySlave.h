/*
 * Declares a proxied device's slave object and the delegate interface it calls out through. The
 * slave listens to the proxy manager on one side and acts as a message originator on the other, so
 * a client message arrives as a manager callback, leaves through the delegate and has its result
 * come back through handleResultForSendingOutgoingMessage. Its user sets the manager and delegate,
 * feeds in presences, asks the needsTo... questions and reports each connection step with
 * setState. Manager and delegate are plain pointers that the slave does not own.
 */
#pragma once
// One paired device that reaches the push server through this device's courier: what it
// announced in its presence (token, login material, hardware version, when), its topics, and
// its connection state on each of this device's interfaces. It relays the paired device's
// traffic (through the proxy manager, as the listener of its environment) to the courier, its
// delegate, and the courier's answers back. Messages for another GUID or environment are
// ignored. Lives on the main queue.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemons/zepd/daemon/ZEPTopicManager.h"
#include "daemons/zepd/proxy/ZEPWYNProxyManager.h"
#include "daemons/zepd/queues/ZEPOutgoingMessageQueue.h"

namespace zepd {

class ZEPEnvironment;
// Declared early because the delegate's methods take slave references before the class is
// complete.
class ZEPProxySlave;

// Connection states on an interface.
inline constexpr std::uint32_t kZEPProxySlaveDisconnected = 0;
inline constexpr std::uint32_t kZEPProxySlaveConnecting = 1;
inline constexpr std::uint32_t kZEPProxySlaveConnected = 2;
inline constexpr std::uint32_t kZEPProxySlaveDisconnecting = 3;
// Takes any number: a value outside 0 to 3 yields unknown.
const char* ZEPProxySlaveStateString(std::uint32_t state);

// Called directly from within the slave's methods, in the middle of their work. Each call names
// the slave, so one delegate can serve several.
class ZEPProxySlaveDelegate {
public:
    virtual ~ZEPProxySlaveDelegate() = default;
    // Called when an existing token is replaced, not for the first one; publicToken() already
    // returns the new token by then.
    virtual void pushTokenBecameInvalidForSlave(ZEPProxySlave& slave) = 0;
    // Called only when the paired device's topics changed while the slave was connected.
    virtual void requestFilterForSlave(ZEPProxySlave& slave) = 0;
    // Follows a change from active to inactive, by an inactive message, the device leaving,
    // invalidate or setActive(false). Invalidating an inactive slave does not trigger it.
    virtual void slaveBecameInactive(ZEPProxySlave& slave) = 0;
    virtual void slaveRequestPushAckResponse(ZEPProxySlave& slave, std::int64_t response, const std::optional<common::Bytes>& messageId,
                                             const std::optional<common::Bytes>& token, std::int64_t interface,
                                             std::uint64_t generation) = 0;
    // If the message has a GUID, its result is expected back through
    // handleResultForSendingOutgoingMessage.
    virtual void slaveRequestSendOutgoingMessage(ZEPProxySlave& slave, platform::push::OutgoingMessage message) = 0;
    virtual void slaveRequestAppTokenGenerate(ZEPProxySlave& slave, const common::Bytes& topicHash,
                                              const std::optional<common::Bytes>& baseToken, std::uint16_t appId) = 0;
    virtual void slaveMessageTracing(ZEPProxySlave& slave, std::uint32_t status, const std::optional<std::string>& topic,
                                     const std::optional<common::Bytes>& tracingUUID, const std::optional<common::Bytes>& token) = 0;
};

// enable_shared_from_this works only for a slave owned by a shared_ptr, so create it with
// std::make_shared; on a stack object shared_from_this throws std::bad_weak_ptr.
class ZEPProxySlave final : public ZEPWYNProxyManagerListener,
                            public ZEPOutgoingMessageOriginator,
                            public std::enable_shared_from_this<ZEPProxySlave> {
public:
    ZEPProxySlave(const ZEPEnvironment& environment, std::string guid);
    ~ZEPProxySlave() override;
    ZEPProxySlave(const ZEPProxySlave&) = delete;
    ZEPProxySlave& operator=(const ZEPProxySlave&) = delete;

    const std::string& guid() const { return guid_; }
    void setProxyManager(ZEPWYNProxyManager* manager);
    ZEPWYNProxyManager* proxyManager() const { return proxyManager_; }
    // The delegate is not owned and may be null, in which case requests are dropped; one that is
    // destroyed first must be unset before.
    void setDelegate(ZEPProxySlaveDelegate* delegate) { delegate_ = delegate; }

    void incomingPresence(const std::optional<common::Bytes>& certificate, const std::optional<common::Bytes>& nonce,
                          const std::optional<common::Bytes>& signature, const std::optional<common::Bytes>& token,
                          const std::optional<std::string>& hwVersion);
    void setActive(bool active);
    bool isActive() const { return active_; }
    // Final: the flag is never reset, and later presences update the data without activating the
    // slave.
    void invalidate();
    bool isInvalid() const { return invalidated_; }
    // The server issued a token for the paired device.
    void setPublicToken(const std::optional<common::Bytes>& token);

    // An interface other than 0 or 1 reads as disconnected.
    std::uint32_t stateOnInterface(std::int64_t interface) const;
    // An interface other than 0 or 1 is ignored.
    void setState(std::uint32_t state, std::int64_t interface);
    bool isConnectedOnInterface(std::int64_t interface) const { return stateOnInterface(interface) == kZEPProxySlaveConnected; }
    bool needsToConnectOnInterface(std::int64_t interface) const;
    bool needsToDisconnectOnInterface(std::int64_t interface) const;
    // One interface is enough: an active slave connected on 0 and disconnected on 1 still answers
    // true.
    bool needsToConnect() const { return needsToConnectOnInterface(0) || needsToConnectOnInterface(1); }
    bool needsToDisconnect() const { return needsToDisconnectOnInterface(0) || needsToDisconnectOnInterface(1); }

    void handleExpiredNonceWithServerTime(std::optional<std::uint64_t> serverTime);
    void receivedPush(const common::Dictionary& push, std::int64_t interface, std::uint64_t generation);
    void setMessageSize(std::uint64_t size);
    void setLargeMessageSize(std::uint64_t size);
    void handleAppTokenGenerateResponse(const std::optional<common::Bytes>& token, const std::optional<common::Error>& error);

    const std::optional<common::Bytes>& certificate() const { return certificate_; }
    const std::optional<common::Bytes>& nonce() const { return nonce_; }
    const std::optional<common::Bytes>& signature() const { return signature_; }
    const std::optional<std::string>& hwVersion() const { return hwVersion_; }
    // basic_system_time of the last presence.
    const std::optional<double>& lastPresence() const { return lastPresence_; }
    // Null until the first filter for this slave arrives. The slave keeps ownership of the group.
    const ZEPTopicGroup* topics() const { return topics_.get(); }
    // Counts messages passed on for the paired device whose results have not come back; those
    // without a GUID are not included.
    std::size_t pendingMessageCount() const { return pendingMessageGUIDs_.size(); }

    // ZEPOutgoingMessageOriginator.
    void handleResultForSendingOutgoingMessage(const std::optional<common::Error>& error,
                                               const platform::push::OutgoingMessage& message) override;
    std::optional<common::Bytes> publicToken() const override { return token_; }
    // Connected on at least one interface, as last told to the paired device.
    bool isConnected() const override { return isConnected_; }
    std::string description() const override;

    // ZEPWYNProxyManagerListener.
    void proxyManagerIsNearbyChanged(ZEPWYNProxyManager& manager, bool nearby) override;
    void proxyManagerIncomingFilter(ZEPWYNProxyManager&, const std::string& guid, const std::string& environmentName,
                                    const std::vector<std::string>& enabled, const std::vector<std::string>& ignored,
                                    const std::vector<std::string>& opportunistic) override;
    void proxyManagerInactiveReceived(ZEPWYNProxyManager&, const std::string& guid, const std::string& environmentName) override;
    void proxyManagerReceivedPushAckResponse(ZEPWYNProxyManager&, std::int64_t response, const std::optional<common::Bytes>& messageId,
                                             const std::optional<common::Bytes>& token, std::int64_t interface, std::uint64_t generation,
                                             const std::string& guid, const std::string& environmentName) override;
    void proxyManagerSendReversePush(ZEPWYNProxyManager&, platform::push::OutgoingMessage message, const std::string& guid,
                                     const std::string& environmentName) override;
    void proxyManagerAppTokenGenerate(ZEPWYNProxyManager&, const common::Bytes& topicHash, const std::optional<common::Bytes>& baseToken,
                                      std::uint16_t appId, const std::string& guid, const std::string& environmentName) override;
    void proxyManagerMessageTracing(ZEPWYNProxyManager&, std::uint32_t status, const std::optional<std::string>& topic,
                                    const std::optional<common::Bytes>& tracingUUID, const std::optional<common::Bytes>& token,
                                    const std::string& guid, const std::string& environmentName) override;

private:
    // True if the token was new; a missing token neither clears nor changes the stored one.
    bool setToken(const std::optional<common::Bytes>& token);
    bool isMine(const std::string& guid, const std::string& environmentName) const;
    bool isMineLogged(const char* operation, const std::string& guid, const std::string& environmentName) const;
    const std::string& environmentName() const;

    ZEPWYNProxyManager* proxyManager_ = nullptr;
    const std::string guid_;
    const ZEPEnvironment& environment_;
    bool active_ = false;
    bool invalidated_ = false;
    // Indexed by interface, 0 for WWAN and 1 for NonCellular.
    std::uint32_t state_[2] = {kZEPProxySlaveDisconnected, kZEPProxySlaveDisconnected};
    std::optional<double> lastPresence_;
    std::optional<common::Bytes> certificate_, nonce_, signature_;
    std::optional<std::string> hwVersion_;
    std::unique_ptr<ZEPTopicGroup> topics_;
    std::optional<common::Bytes> token_;
    // Filled by proxyManagerSendReversePush and emptied by the first result for each GUID, which
    // keeps results of other messages from reaching the paired device.
    std::set<std::string> pendingMessageGUIDs_;
    ZEPProxySlaveDelegate* delegate_ = nullptr;
    // Cached so that setState can tell a flip from a repeat; true while either element of state_
    // is connected.
    bool isConnected_ = false;
};

}  // namespace zepd
