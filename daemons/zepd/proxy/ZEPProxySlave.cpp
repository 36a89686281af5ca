/*
 * Holds the state of one proxied device and relays its traffic in both directions. Callbacks from
 * the proxy manager are matched against guid_ and the environment name and then handed to
 * delegate_, while the courier's results go out through proxyManager_ tagged with the same two
 * values. A presence stores login material and token and then activates the slave. active_ and
 * state_ together decide what the needsTo... predicates answer, and setState folds both interfaces
 * into the isConnected_ flag. Nothing is locked, so calls must not overlap across threads.
 */
#include "daemons/zepd/proxy/ZEPProxySlave.h"

#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/daemon/SharedHelpers.h"

namespace zepd {

namespace {

const common::Log kProxySlaveLog{"com.tamsor.zepd", "proxy"};

// The result holds the token's own text, so callers log it with %{private}s; a missing token
// becomes (null).
std::string tokenText(const std::optional<common::Bytes>& token) {
    return token ? common::Value(*token).description() : std::string("(null)");
}

const char* interfaceName(std::int64_t interface) {
    switch (interface) {
    case 0: return "WWAN";
    case 1: return "NonCellular";
    default: return "UnknownInterface";
    }
}

// state_ has two elements and the interface arrives as a plain signed number, so -1 or 2 must be
// refused before it is used as an index.
bool validInterface(std::int64_t interface) { return interface == 0 || interface == 1; }

}  // namespace

const char* ZEPProxySlaveStateString(std::uint32_t state) {
    switch (state) {
    case kZEPProxySlaveDisconnected: return "disconnected";
    case kZEPProxySlaveConnecting: return "connecting";
    case kZEPProxySlaveConnected: return "connected";
    case kZEPProxySlaveDisconnecting: return "disconnecting";
    default: return "unknown";
    }
}

// Only a reference to the environment is kept and even the destructor asks it for its name, so it
// must outlive the slave.
ZEPProxySlave::ZEPProxySlave(const ZEPEnvironment& environment, std::string guid)
    : guid_(std::move(guid)), environment_(environment) {}

ZEPProxySlave::~ZEPProxySlave() {
    if (proxyManager_) proxyManager_->removeListener(this, environmentName());
}

const std::string& ZEPProxySlave::environmentName() const { return environment_.name(); }

// Public in every log line: the token is logged on its own, as private.
std::string ZEPProxySlave::description() const { return "<ZEPProxySlave guid=" + guid_ + ">"; }

// The slave leaves the old manager before joining the new one. Passing null only detaches it, and
// passing the current manager again changes nothing.
void ZEPProxySlave::setProxyManager(ZEPWYNProxyManager* manager) {
    if (manager == proxyManager_) return;
    if (proxyManager_) proxyManager_->removeListener(this, environmentName());
    proxyManager_ = manager;
    if (proxyManager_) proxyManager_->setListener(this, environmentName());
}

// Login material is overwritten even by missing values, but a missing token leaves the earlier one
// in place, because setToken ignores it. The material is stored before setToken, whose delegate
// call can then already read the new values. An invalidated slave takes all this in and still
// stays inactive.
void ZEPProxySlave::incomingPresence(const std::optional<common::Bytes>& certificate, const std::optional<common::Bytes>& nonce,
                                     const std::optional<common::Bytes>& signature, const std::optional<common::Bytes>& token,
                                     const std::optional<std::string>& hwVersion) {
    kProxySlaveLog.info("%{public}s incomingPresence", description());
    certificate_ = certificate;
    nonce_ = nonce;
    signature_ = signature;
    hwVersion_ = hwVersion;
    setToken(token);
    lastPresence_ = basic_system_time();
    setActive(true);
}

// Only a real change passes the first check. Deactivation is reported to the delegate, activation
// is not; it shows in isActive and needsToConnect.
void ZEPProxySlave::setActive(bool active) {
    if (active == active_) return;
    if (!active) {
        // Cleared before the callback, so a delegate that asks needsToDisconnect from inside it
        // gets the new answer.
        active_ = false;
        if (delegate_) delegate_->slaveBecameInactive(*this);
        return;
    }
    if (invalidated_) {
        kProxySlaveLog.info("%{public}s has been activated while invalidated (%{private}s)", description(), tokenText(token_));
        return;
    }
    active_ = true;
    // Registered anew on each activation, so the slave activated last is also the last to have
    // claimed the environment's listener place.
    if (proxyManager_) proxyManager_->setListener(this, environmentName());
}

void ZEPProxySlave::invalidate() {
    kProxySlaveLog.info("%{public}s has been invalidated %{private}s", description(), tokenText(token_));
    // Set before deactivating, so an attempt to reactivate from within slaveBecameInactive is
    // already refused. Nothing in this class clears it again.
    invalidated_ = true;
    setActive(false);
}

// Returns true only if the stored token changed. Starting empty, {7} gives true without a notice,
// {7} again gives false, and {8} gives true and tells the delegate, since presences sent with {7}
// no longer hold.
bool ZEPProxySlave::setToken(const std::optional<common::Bytes>& token) {
    if (!token || token == token_) return false;
    const bool hadToken = token_.has_value();
    token_ = token;
    if (hadToken) {
        kProxySlaveLog.info("%{public}s had a token but got a different one - any previously sent presence is now wrong", description());
        if (delegate_) delegate_->pushTokenBecameInvalidForSlave(*this);
    }
    return true;
}

void ZEPProxySlave::setPublicToken(const std::optional<common::Bytes>& token) {
    kProxySlaveLog.info("%{public}s got a token %{private}s (had %{private}s)", description(), tokenText(token), tokenText(token_));
    // *token is reached only when setToken returned true, which it never does for a missing token.
    // A token from incomingPresence skips this send, as the paired device supplied it.
    if (setToken(token) && proxyManager_) proxyManager_->sendPushToken(*token, guid_, environmentName());
}

std::uint32_t ZEPProxySlave::stateOnInterface(std::int64_t interface) const {
    return validInterface(interface) ? state_[interface] : kZEPProxySlaveDisconnected;
}

// Sends a message only when the combined answer over both interfaces flips. Moving the sole
// connected interface from connected (2) to disconnecting (3) already counts as a loss and sends
// false.
void ZEPProxySlave::setState(std::uint32_t state, std::int64_t interface) {
    if (!validInterface(interface)) return;
    kProxySlaveLog.info("%{public}s setting state from %{public}s to %{public}s onInterface %{public}s", description(),
                        ZEPProxySlaveStateString(state_[interface]), ZEPProxySlaveStateString(state), interfaceName(interface));
    state_[interface] = state;
    const bool connected = state_[0] == kZEPProxySlaveConnected || state_[1] == kZEPProxySlaveConnected;
    if (connected == isConnected_) return;
    isConnected_ = connected;
    kProxySlaveLog.info("%{public}s broadcasting to slave device it's now %{public}s", description(), connected ? "connected" : "disconnected");
    if (proxyManager_) proxyManager_->sendProxyIsConnected(connected, guid_, environmentName());
}

// Disconnecting counts as not connected: an active slave in state 3 wants a new connection, while
// 1 and 2 leave nothing to do.
bool ZEPProxySlave::needsToConnectOnInterface(std::int64_t interface) const {
    const std::uint32_t state = stateOnInterface(interface);
    return active_ && state != kZEPProxySlaveConnecting && state != kZEPProxySlaveConnected;
}

// Connecting counts as something to tear down, so an inactive slave in state 1 answers true. As
// active_ must be false here and true above, the two predicates never hold together for an
// interface.
bool ZEPProxySlave::needsToDisconnectOnInterface(std::int64_t interface) const {
    const std::uint32_t state = stateOnInterface(interface);
    return !active_ && state != kZEPProxySlaveDisconnected && state != kZEPProxySlaveDisconnecting;
}

void ZEPProxySlave::handleExpiredNonceWithServerTime(std::optional<std::uint64_t> serverTime) {
    if (proxyManager_) proxyManager_->sendExpiredNonce(serverTime, guid_, environmentName());
}

void ZEPProxySlave::receivedPush(const common::Dictionary& push, std::int64_t interface, std::uint64_t generation) {
    if (proxyManager_) proxyManager_->sendReceivedPush(push, interface, generation, guid_, environmentName());
}

void ZEPProxySlave::setMessageSize(std::uint64_t size) {
    if (proxyManager_) proxyManager_->sendMessageSize(size, guid_, environmentName());
}

void ZEPProxySlave::setLargeMessageSize(std::uint64_t size) {
    if (proxyManager_) proxyManager_->sendLargeMessageSize(size, guid_, environmentName());
}

// A result is forwarded only while its GUID is pending, and the GUID is erased first, so a
// repeated result stops at the check. A message without a GUID cannot be matched and its result
// goes no further than the log. Success travels as code 0.
void ZEPProxySlave::handleResultForSendingOutgoingMessage(const std::optional<common::Error>& error,
                                                          const platform::push::OutgoingMessage& message) {
    kProxySlaveLog.info("%{public}s received result %@ for outgoing message %{public}s", description(), error.value_or(common::Error()),
                        message.description());
    if (!message.guid || !pendingMessageGUIDs_.contains(*message.guid)) return;
    kProxySlaveLog.info("%{public}s We have this message, forwarding feedback to proxied device.", description());
    pendingMessageGUIDs_.erase(*message.guid);
    if (proxyManager_)
        proxyManager_->sendReversePushResponse(error ? error->code() : 0, *message.guid, message.identifier, guid_, environmentName());
}

void ZEPProxySlave::handleAppTokenGenerateResponse(const std::optional<common::Bytes>& token, const std::optional<common::Error>& error) {
    kProxySlaveLog.info("%{public}s received result AppTokenGenerateResponse %{private}s error %@", description(), tokenText(token),
                        error.value_or(common::Error()));
    if (proxyManager_) proxyManager_->sendAppTokenGenerateResponse(token, error, guid_, environmentName());
}

// this-> is needed because the parameter environmentName hides the method of the same name.
bool ZEPProxySlave::isMine(const std::string& guid, const std::string& environmentName) const {
    return guid == guid_ && environmentName == this->environmentName();
}

bool ZEPProxySlave::isMineLogged(const char* operation, const std::string& guid, const std::string& environmentName) const {
    kProxySlaveLog.info("%{public}s %{public}s guid %{public}s myGuid %{public}s  envName %{public}s  myEnvName %{public}s", description(),
                        operation, guid, guid_, environmentName, this->environmentName());
    return isMine(guid, environmentName);
}

// Coming near again does not reactivate the slave; a new presence does.
void ZEPProxySlave::proxyManagerIsNearbyChanged(ZEPWYNProxyManager&, bool nearby) {
    if (nearby || !active_) return;
    kProxySlaveLog.info("%{public}s isNearby became NO, deactivating", description());
    setActive(false);
}

void ZEPProxySlave::proxyManagerIncomingFilter(ZEPWYNProxyManager&, const std::string& guid, const std::string& environmentName,
                                               const std::vector<std::string>& enabled, const std::vector<std::string>& ignored,
                                               const std::vector<std::string>& opportunistic) {
    if (!isMineLogged("incomingFilterForGuid", guid, environmentName)) return;
    if (!topics_) topics_ = std::make_unique<ZEPTopicGroup>(&environment_, 0);
    const int changed = topics_->setEnabledTopics(TopicSet(enabled.begin(), enabled.end()), TopicSet(ignored.begin(), ignored.end()),
                                                  TopicSet(opportunistic.begin(), opportunistic.end()), false);
    // While disconnected the new topics are only stored in topics_, without a request.
    if (changed && isConnected_ && delegate_) delegate_->requestFilterForSlave(*this);
}

void ZEPProxySlave::proxyManagerInactiveReceived(ZEPWYNProxyManager&, const std::string& guid, const std::string& environmentName) {
    if (!isMineLogged("inactiveReceivedForGuid", guid, environmentName)) return;
    kProxySlaveLog.info("%{public}s slave told us that we should no longer be active.", description());
    setActive(false);
}

void ZEPProxySlave::proxyManagerReceivedPushAckResponse(ZEPWYNProxyManager&, std::int64_t response,
                                                        const std::optional<common::Bytes>& messageId,
                                                        const std::optional<common::Bytes>& token, std::int64_t interface,
                                                        std::uint64_t generation, const std::string& guid,
                                                        const std::string& environmentName) {
    if (!isMineLogged("receivedPushAckResponse", guid, environmentName)) return;
    if (delegate_) delegate_->slaveRequestPushAckResponse(*this, response, messageId, token, interface, generation);
}

void ZEPProxySlave::proxyManagerSendReversePush(ZEPWYNProxyManager&, platform::push::OutgoingMessage message, const std::string& guid,
                                                const std::string& environmentName) {
    if (!isMine(guid, environmentName)) return;
    // Recorded before the delegate runs: a result delivered synchronously from inside that call
    // would otherwise find no pending GUID and be dropped.
    if (message.guid) pendingMessageGUIDs_.insert(*message.guid);
    if (delegate_) delegate_->slaveRequestSendOutgoingMessage(*this, std::move(message));
}

void ZEPProxySlave::proxyManagerAppTokenGenerate(ZEPWYNProxyManager&, const common::Bytes& topicHash,
                                                 const std::optional<common::Bytes>& baseToken, std::uint16_t appId,
                                                 const std::string& guid, const std::string& environmentName) {
    if (!isMineLogged("appTokenGenerate request", guid, environmentName)) return;
    if (delegate_) delegate_->slaveRequestAppTokenGenerate(*this, topicHash, baseToken, appId);
}

void ZEPProxySlave::proxyManagerMessageTracing(ZEPWYNProxyManager&, std::uint32_t status, const std::optional<std::string>& topic,
                                               const std::optional<common::Bytes>& tracingUUID, const std::optional<common::Bytes>& token,
                                               const std::string& guid, const std::string& environmentName) {
    if (!isMineLogged("message tracing", guid, environmentName)) return;
    if (delegate_) delegate_->slaveMessageTracing(*this, status, topic, tracingUUID, token);
}

}  // namespace zepd
