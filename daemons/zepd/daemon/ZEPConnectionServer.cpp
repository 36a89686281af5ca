#include "daemons/zepd/daemon/ZEPConnectionServer.h"

#include <cstdio>
#include <sys/stat.h>

#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPMultiUser.h"
#include "daemons/zepd/daemon/ClientIdentity.h"
#include "daemons/zepd/daemon/PeerContext.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/MachPort.h"
#include "platform/ipc/SendRight.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/push/PushProtocol.h"
#include "platform/shell/ShellControl.h"

namespace zepd {

namespace {

const common::Log kZEPConnectionServerLog{"com.tamsor.zepd", "connection"};

namespace keys = platform::push::keys;
using common::Dictionary;
using common::Value;
using platform::push::MessageType;

constexpr std::string_view kRecordEnabled = "enabled";
constexpr std::string_view kRecordOpportunistic = "opportunistic";
constexpr std::string_view kRecordIgnored = "ignored";
constexpr std::string_view kRecordEnvironment = "environment";
constexpr std::string_view kRecordProcessName = "processName";
constexpr std::string_view kRecordTokenAcked = "tokenAcked";
constexpr std::string_view kRecordPortNameIsBundleId = "portNameIsBundleId";
constexpr std::string_view kRecordEnableStatusUpdates = "enableStatusUpdates";

// A port is registered while its service socket exists; looking it up must not start the job.
bool portIsRegistered(const std::string& name) {
    auto path = platform::ipc::serviceSocketPath(name);
    struct stat st {};
    return path && ::lstat(path->c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

Dictionary recordMap(unsigned mode) {
    auto value = ZEPCopyValueForKey(ZEPPersistentTopicsKey, mode);
    if (value && value->dictionary()) return *value->dictionary();
    return {};
}

// Only arrays of strings count; anything else reads as absent.
std::optional<TopicSet> ZEPSafeArrayOfStrings(const Value* value) {
    if (!value || !value->array()) return std::nullopt;
    TopicSet out;
    for (const Value& v : *value->array()) {
        if (!v.string()) return std::nullopt;
        out.insert(*v.string());
    }
    return out;
}

Value arrayOf(const TopicSet& topics) {
    common::Array a;
    for (const auto& t : topics) a.emplace_back(t);
    return Value(std::move(a));
}

bool sameSet(const std::optional<TopicSet>& a, const std::optional<TopicSet>& b) {
    return a == b;
}

std::string hexOf(const std::optional<common::Bytes>& bytes) {
    if (!bytes) return "(null)";
    std::string out;
    char digits[3];
    for (std::uint8_t b : *bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

std::string pretty(const std::optional<TopicSet>& topics) {
    if (!topics) return "(null)";
    std::string out = "{(";
    for (const auto& t : *topics) out += (out.size() > 2 ? ", " : "") + t;
    return out + ")}";
}

}  // namespace

std::int32_t ZEPPingClient(const std::string& portName, std::uint32_t timeoutMilliseconds) {
    auto port = platform::ipc::SendRight::lookUp(portName);
    if (!port) return platform::ipc::kMachSendInvalidDestination;
    platform::ipc::MachMessage ping;
    ping.id = kZEPClientPingMessageID;
    return (*port)->send(ping, std::chrono::milliseconds(timeoutMilliseconds));
}

std::vector<std::string> ZEPConnectionServer::serverEnvironmentNames() {
    std::vector<std::string> names;
    auto add = [&](unsigned mode) {
        for (const auto& [port, record] : recordMap(mode)) {
            const std::string* env = record.dictionary() ? record.stringAt(kRecordEnvironment) : nullptr;
            if (env && std::find(names.begin(), names.end(), *env) == names.end()) names.push_back(*env);
        }
    };
    add(kZEPModeSystem);
    if (ZEPMultiUserMode::sharedInstance().isMultiAndLoggedIn()) add(kZEPModeUser);
    return names;
}

std::vector<std::shared_ptr<ZEPConnectionServer>> ZEPConnectionServer::serversWithEnvironmentName(
    const std::optional<std::string>& environmentName, ZEPConnectionServerDelegate* delegate) {
    std::vector<std::shared_ptr<ZEPConnectionServer>> servers;
    if (!environmentName) return servers;
    auto load = [&](unsigned mode) {
        auto value = ZEPCopyValueForKey(ZEPPersistentTopicsKey, mode);
        if (!value || !value->dictionary()) return;
        Dictionary map = *value->dictionary();
        std::vector<std::string> gone;
        for (const auto& [portName, record] : map) {
            if (!record.dictionary()) continue;
            const bool isBundleId = record.boolAt(kRecordPortNameIsBundleId) == true;
            if (!isBundleId && !portIsRegistered(portName)) {
                kZEPConnectionServerLog.error("Unable to bootstrap_lookup connection port for '%{public}s': %{public}s", portName,
                           "unknown service name");
                gone.push_back(portName);
                continue;
            }
            const std::string* env = record.stringAt(kRecordEnvironment);
            if (!env || *env != *environmentName) continue;
            const std::string* process = record.stringAt(kRecordProcessName);
            auto server = create(delegate, mode, *env, portName, process ? std::optional<std::string>(*process) : std::nullopt,
                                 isBundleId, {});
            server->tokenAcknowledged_ = record.boolAt(kRecordTokenAcked).value_or(false);
            server->enabled_ = ZEPSafeArrayOfStrings(record.find(kRecordEnabled));
            server->ignored_ = ZEPSafeArrayOfStrings(record.find(kRecordIgnored));
            server->opportunistic_ = ZEPSafeArrayOfStrings(record.find(kRecordOpportunistic));
            if (auto status = record.boolAt(kRecordEnableStatusUpdates)) server->statusNotifications_ = *status;
            servers.push_back(std::move(server));
        }
        if (gone.empty()) return;
        for (const auto& name : gone) map.erase(name);
        ZEPSetValueForKey(ZEPPersistentTopicsKey, Value(std::move(map)), mode);
        ZEPSynchronize(mode);
    };
    load(kZEPModeSystem);
    if (ZEPMultiUserMode::sharedInstance().isMultiAndLoggedIn()) load(kZEPModeUser);
    return servers;
}

std::shared_ptr<ZEPConnectionServer> ZEPConnectionServer::create(ZEPConnectionServerDelegate* delegate, unsigned mode,
                                                                 std::string environmentName,
                                                                 std::optional<std::string> portName,
                                                                 std::optional<std::string> processName,
                                                                 bool portNameIsBundleId, platform::ipc::Connection connection) {
    auto server = std::shared_ptr<ZEPConnectionServer>(new ZEPConnectionServer(delegate, std::move(environmentName)));
    server->initialize(mode, std::move(portName), std::move(processName), portNameIsBundleId, std::move(connection));
    return server;
}

ZEPConnectionServer::ZEPConnectionServer(ZEPConnectionServerDelegate* delegate, std::string environmentName)
    : delegate_(delegate), environmentName_(std::move(environmentName)) {}

void ZEPConnectionServer::initialize(unsigned mode, std::optional<std::string> portName,
                                     std::optional<std::string> processName, bool portNameIsBundleId,
                                     platform::ipc::Connection connection) {
    kZEPConnectionServerLog.info("%{public}s: Initializing connection server with environmentName '%{public}s' and connectionPortName "
              "'%{public}s' mode %lu",
              "ZEPConnectionServer", environmentName_, portName.value_or("(null)"), static_cast<unsigned long>(mode));
    processName_ = std::move(processName);
    portNameIsBundleId_ = portNameIsBundleId;
    if (mode == kZEPModeSystem || mode == kZEPModeUser) mode_ = mode;
    if (portName) {
        connectionPortName_ = std::move(portName);
        lookUpMachPort();
    }
    if (!connection) {
        if (connectionPortName_) kZEPConnectionServerLog.info("nil _connection but we have a port name: %{public}s", *connectionPortName_);
        else kZEPConnectionServerLog.fault("nil _connection and nil port name!! This is a bug!!");
    } else {
        adoptConnection(std::move(connection));
    }
    if (connectionPortName_) {
        auto stats = ZEPCopyValueForKey(ZEPUsesAppLaunchStatsKey, mode_);
        if (stats && stats->dictionary())
            if (auto uses = stats->boolAt(*connectionPortName_)) usesAppLaunchStats_ = *uses;
    }
    suspendQueue();
}

void ZEPConnectionServer::adoptConnection(platform::ipc::Connection connection) {
    if (auto peer = connection.peer()) clientPID_ = peer->pid();
    connection_ = std::move(connection);
    if (!ZEPMultiUserMode::sharedInstance().isMultiUser()) {
        mode_ = kZEPModeSystem;
        return;
    }
    const unsigned old = mode_;
    auto peer = connection_.peer();
    mode_ = peer && ZEPAuditTokenTaskHasEntitlement(peer->auditToken(),
                                                    platform::push::entitlements::kConnectionSystemProcess)
                ? kZEPModeSystem
                : kZEPModeUser;
    migratePersistentTopicsFromOldMode(old);
}

ZEPConnectionServer::~ZEPConnectionServer() {
    close();
    queue_.clear();
}

void ZEPConnectionServer::lookUpMachPort() {
    if (portNameIsBundleId_ || !connectionPortName_) return;
    machPortRegistered_ = portIsRegistered(*connectionPortName_);
    if (!machPortRegistered_)
        kZEPConnectionServerLog.error("Unable to bootstrap_lookup connection port for '%{public}s': %{public}s", *connectionPortName_,
                   "unknown service name");
}

void ZEPConnectionServer::migratePersistentTopicsFromOldMode(unsigned oldMode) {
    if (oldMode == kZEPModeDecide || oldMode == mode_ || !connectionPortName_) return;
    auto oldValue = ZEPCopyValueForKey(ZEPPersistentTopicsKey, oldMode);
    std::optional<Value> moved;
    if (oldValue && oldValue->dictionary()) {
        Dictionary oldMap = *oldValue->dictionary();
        if (auto it = oldMap.find(*connectionPortName_); it != oldMap.end()) {
            moved = it->second;
            oldMap.erase(it);
        }
        ZEPSetValueForKey(ZEPPersistentTopicsKey, Value(std::move(oldMap)), oldMode);
    } else {
        ZEPSetValueForKey(ZEPPersistentTopicsKey, std::nullopt, oldMode);
    }
    ZEPSynchronize(oldMode);
    if (!moved) return;
    Dictionary map = recordMap(mode_);
    map[*connectionPortName_] = std::move(*moved);
    ZEPSetValueForKey(ZEPPersistentTopicsKey, Value(std::move(map)), mode_);
    ZEPSynchronize(mode_);
}

std::string ZEPConnectionServer::processNameWithLabels(bool labels) const {
    if (connectionPortName_) return (labels ? "connectionPortName=" : "") + *connectionPortName_;
    return (labels ? "process=" : "") + processName_.value_or("(null)") + "[" + std::to_string(clientPID_) + "]";
}

std::string ZEPConnectionServer::debugDescription() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<ZEPConnectionServer " + std::string(address) + ": " + processNameWithLabels(true) +
           ", criticalReliability=" + (criticalReliability_ ? "yes" : "no") +
           ", usesAppLaunchStats=" + (usesAppLaunchStats_ ? "yes" : "no") + ", enabledTopics=" + pretty(enabled_) +
           ", ignoredTopics=" + pretty(ignored_) + ", opportunisticTopics=" + pretty(opportunistic_) + ">";
}

void ZEPConnectionServer::setConnection(platform::ipc::Connection connection) {
    if (connection == connection_) return;
    if (connection_) {
        kZEPConnectionServerLog.fault("Unexpected replacement of connection in %{public}s", debugDescription());
        ZEPClearPeerContext(connection_);
        connection_.cancel();
        connection_ = {};
    }
    if (!connection) {
        kZEPConnectionServerLog.fault("Unexpected nilling of connection via setter in %{public}s", debugDescription());
    } else {
        adoptConnection(std::move(connection));
    }
    isClosed_ = false;
    suspendQueue();
}

void ZEPConnectionServer::setEnabledTopics(const std::optional<TopicSet>& enabled, const std::optional<TopicSet>& ignored,
                                           const std::optional<TopicSet>& opportunistic) {
    bool changed = false;
    auto apply = [&](std::optional<TopicSet>& current, const std::optional<TopicSet>& given) {
        if (!given || sameSet(current, given)) return;
        current = given;
        changed = true;
    };
    apply(enabled_, enabled);
    apply(ignored_, ignored);
    apply(opportunistic_, opportunistic);
    if (!changed) return;
    if (delegate_) delegate_->connectionTopicsChanged(*this);
    saveRecord();
}

void ZEPConnectionServer::setEnableCriticalReliability(bool enabled) {
    criticalReliability_ = enabled;
    if (delegate_) delegate_->connectionChangedCriticalReliability(*this);
}

void ZEPConnectionServer::setUsesAppLaunchStats(bool uses) {
    usesAppLaunchStats_ = uses;
    if (!connectionPortName_) return;
    auto value = ZEPCopyValueForKey(ZEPUsesAppLaunchStatsKey, mode_);
    Dictionary map = value && value->dictionary() ? *value->dictionary() : Dictionary{};
    map[*connectionPortName_] = Value(uses);
    ZEPSetValueForKey(ZEPUsesAppLaunchStatsKey, Value(std::move(map)), mode_);
    ZEPSynchronize(mode_);
}

void ZEPConnectionServer::setEnableStatusChangeNotifications(bool enabled) { statusNotifications_ = enabled; }

Dictionary ZEPConnectionServer::record() const {
    const TopicSet enabled = enabled_.value_or(TopicSet{});
    const TopicSet opportunistic = opportunistic_.value_or(TopicSet{});
    Dictionary r;
    if (!enabled.empty()) r.emplace(std::string(kRecordEnabled), arrayOf(enabled));
    if (!opportunistic.empty()) {
        TopicSet o;
        for (const auto& t : opportunistic)
            if (!enabled.contains(t)) o.insert(t);
        r.emplace(std::string(kRecordOpportunistic), arrayOf(o));
    }
    if (ignored_ && !ignored_->empty()) {
        TopicSet i;
        for (const auto& t : *ignored_)
            if (!enabled.contains(t) && !opportunistic.contains(t)) i.insert(t);
        r.emplace(std::string(kRecordIgnored), arrayOf(i));
    }
    r.emplace(std::string(kRecordEnvironment), Value(environmentName_));
    if (processName_) r.emplace(std::string(kRecordProcessName), Value(*processName_));
    r.emplace(std::string(kRecordTokenAcked), Value(tokenAcknowledged_));
    if (portNameIsBundleId_) r.emplace(std::string(kRecordPortNameIsBundleId), Value(true));
    if (statusNotifications_) r.emplace(std::string(kRecordEnableStatusUpdates), Value(true));
    return r;
}

void ZEPConnectionServer::saveRecord() {
    if (!connectionPortName_) return;
    Dictionary map = recordMap(mode_);
    const bool empty = (!enabled_ || enabled_->empty()) && (!ignored_ || ignored_->empty()) &&
                       (!opportunistic_ || opportunistic_->empty());
    if (empty) map.erase(*connectionPortName_);
    else map[*connectionPortName_] = Value(record());
    ZEPSetValueForKey(ZEPPersistentTopicsKey, Value(std::move(map)), mode_);
    ZEPSynchronize(mode_);
}

bool ZEPConnectionServer::isPublicTokenAcknowledged() const {
    if (!connectionPortName_ || connectionPortName_->empty()) return true;
    return tokenAcknowledged_;
}

void ZEPConnectionServer::setIsPublicTokenAcknowledged(bool acknowledged) {
    if (!connectionPortName_ || connectionPortName_->empty()) {
        tokenAcknowledged_ = true;
        return;
    }
    if (acknowledged == tokenAcknowledged_) return;
    tokenAcknowledged_ = acknowledged;
    if (acknowledged) retries_ = 0;
    saveRecord();
}

void ZEPConnectionServer::setPublicToken(const std::optional<common::Bytes>& token, bool needsAck) {
    const bool changed = token != publicToken_;
    if (changed) publicToken_ = token;
    if (!needsAck && isPublicTokenAcknowledged()) {
        if (changed && connection_) deliverPublicToken(false);
        return;
    }
    deliverPublicToken(true);
}

void ZEPConnectionServer::deliverPublicToken(bool waking) {
    setIsPublicTokenAcknowledged(false);
    std::optional<common::Bytes> token = publicToken_;
    enqueueXPCMessage(
        [token](Value& message) {
            message.set(std::string(keys::kMessageType), Value::int64(static_cast<std::int64_t>(MessageType::PublicToken)));
            if (token) message.set(std::string(keys::kPublicToken), Value(*token));
        },
        waking, true, true);
}

void ZEPConnectionServer::handlePublicTokenDeliveryReply(common::Result<platform::ipc::Message> reply) {
    if (reply) {
        const common::Bytes* token = reply->body().dataAt(keys::kPublicToken);
        acknowledgeDidReceivePublicToken(token ? std::optional<common::Bytes>(*token) : std::nullopt);
        return;
    }
    if (reply.error().is(common::PlatformError::Cancelled))
        kZEPConnectionServerLog.error("No reply received when updating public token. {connectionPort:%{public}s, token: %{private}s, "
                   "retries: %ld}",
                   connectionPortName_.value_or("(null)"), hexOf(publicToken_), static_cast<long>(retries_));
    else
        kZEPConnectionServerLog.error("Received %@ when updating public token. {connectionPort:%{public}s, token: %{private}s, retries: %ld}",
                   reply.error(), connectionPortName_.value_or("(null)"), hexOf(publicToken_), static_cast<long>(retries_));
    if (retries_ > 2 || isPublicTokenAcknowledged()) return;
    const std::uint64_t generation = ++redeliveryGeneration_;
    std::weak_ptr<ZEPConnectionServer> weak = weak_from_this();
    platform::Queue::main().after(std::chrono::seconds(static_cast<int>(kZEPTokenRedeliveryDelay)), [weak, generation] {
        auto self = weak.lock();
        if (self && self->redeliveryGeneration_ == generation) self->redeliverCurrentPublicToken();
    });
}

void ZEPConnectionServer::redeliverCurrentPublicToken() {
    if (isClosed_ || retries_ > 2 || isPublicTokenAcknowledged()) return;
    ++retries_;
    setPublicToken(publicToken_, true);
}

void ZEPConnectionServer::acknowledgeDidReceivePublicToken(const std::optional<common::Bytes>& token) {
    if (!connectionPortName_ || connectionPortName_->empty() || !token) return;
    if (token == publicToken_) setIsPublicTokenAcknowledged(true);
    else kZEPConnectionServerLog.error("Unrecognized token received from %{public}s", processNameWithLabels(true));
}

void ZEPConnectionServer::setMessageSize(std::uint64_t size) {
    if (size == messageSize_) return;
    messageSize_ = size;
    sendMessageSizes();
}

void ZEPConnectionServer::setLargeMessageSize(std::uint64_t size) {
    if (size == largeMessageSize_) return;
    largeMessageSize_ = size;
    sendMessageSizes();
}

void ZEPConnectionServer::sendMessageSizes() {
    const bool noTopics = (!enabled_ || enabled_->empty()) && (!ignored_ || ignored_->empty()) &&
                          (!opportunistic_ || opportunistic_->empty());
    if (connectionPortName_ && noTopics) return;
    const std::uint64_t size = messageSize_, large = largeMessageSize_;
    enqueueXPCMessage(
        [size, large](Value& message) {
            message.set(std::string(keys::kMessageType), Value::int64(static_cast<std::int64_t>(MessageType::MessageSize)));
            message.set(std::string(keys::kMessageSize), Value::uint64(size));
            message.set(std::string(keys::kLargeMessageSize), Value::uint64(large));
        },
        false, false, false);
}

bool ZEPConnectionServer::isConnected() { return delegate_ && delegate_->connectionDelegateIsConnectedToService(*this); }
bool ZEPConnectionServer::hasIdentity() { return delegate_ && delegate_->connectionDelegateHasIdentity(*this); }

void ZEPConnectionServer::connectionHandshakeDidComplete() {
    resumeQueue();
    if (connectionPortName_ && delegate_) delegate_->connectionWasOpened(*this);
}

void ZEPConnectionServer::connectionInvalidated() {
    close();
    if (!connectionPortName_ && delegate_) delegate_->connectionWasClosed(*this);
}

void ZEPConnectionServer::close() {
    isClosed_ = true;
    if (!connection_) return;
    suspendQueue();
    ZEPClearPeerContext(connection_);
    connection_.cancel();
    connection_ = {};
}

void ZEPConnectionServer::enqueueXPCMessage(Builder builder, bool wakingClient, bool highPriority, bool withReply) {
    if (queue_.size() > kZEPDeliveryQueueLimit) {
        kZEPConnectionServerLog.error("%{public}s: _queue has too many operations %lu! Droping block.", debugDescription(),
                   static_cast<unsigned long>(queue_.size()));
        return;
    }
    Operation operation{std::move(builder), highPriority, withReply};
    if (wakingClient) {
        initiateConnectionIfNecessary();
    } else if (suspended_) {
        return;
    }
    if (suspended_) queue_.push_back(std::move(operation));
    else runOperation(std::move(operation));
}

void ZEPConnectionServer::resumeQueue() {
    suspended_ = false;
    while (!queue_.empty() && !suspended_) {
        Operation operation = std::move(queue_.front());
        queue_.pop_front();
        runOperation(std::move(operation));
    }
}

void ZEPConnectionServer::runOperation(Operation operation) {
    std::weak_ptr<ZEPConnectionServer> weak = weak_from_this();
    platform::Queue::main().async([weak, operation = std::move(operation)]() mutable {
        if (auto self = weak.lock()) self->sendNow(std::move(operation));
    });
}

void ZEPConnectionServer::sendNow(Operation operation) {
    if (!connection_) return;
    Value message(Dictionary{});
    std::move(operation.build)(message);
    if (operation.highPriority && operation.withReply) {
        std::weak_ptr<ZEPConnectionServer> weak = weak_from_this();
        connection_.sendWithReply(std::move(message), platform::Queue::main(), [weak](common::Result<platform::ipc::Message> reply) {
            if (auto self = weak.lock()) self->handlePublicTokenDeliveryReply(std::move(reply));
        });
    } else {
        connection_.send(std::move(message));
    }
}

void ZEPConnectionServer::initiateConnectionIfNecessary() {
    if (connection_ || !connectionPortName_) return;
    const std::string port = *connectionPortName_;
    auto self = shared_from_this();
    if (portNameIsBundleId_) {
        platform::Queue::global().async([self, port] {
            auto launched = platform::shell::ShellControl::launch(port);
            if (!launched)
                platform::Queue::main().async([port, error = launched.error()] {
                    kZEPConnectionServerLog.error("Failed to launch %{public}s (%@)", port, error);
                });
        });
        return;
    }
    kZEPConnectionServerLog.info("Pinging client via mach since we are not currently connected for port %{public}s", port);
    if (!port.empty() && !machPortRegistered_) {
        kZEPConnectionServerLog.info("Should've had a valid mach port but didn't, trying to create port.");
        lookUpMachPort();
    }
    if (!machPortRegistered_) {
        kZEPConnectionServerLog.error("%{public}s Invalid mach port - Cleaning up this named port's topics. %{public}s", port,
                   debugDescription());
        platform::Queue::main().async([self] { self->clearTopicsAfterLostClient(); });
        return;
    }
    platform::Queue ping = platform::Queue::serial("pingQueue");
    ping.async([self, port] {
        const std::int32_t result = ZEPPingClient(port, kZEPClientPingTimeoutMilliseconds);
        platform::Queue::main().async([self, result] {
            if (result == 0) return;
            kZEPConnectionServerLog.error("Failed sending message to client: %{public}s", platform::ipc::machErrorString(result));
            if (result != platform::ipc::kMachSendTimedOut) return;
            kZEPConnectionServerLog.error("The ping of %{public}s ran out of time", self->processNameWithLabels(true));
            self->clearTopicsAfterLostClient();
        });
    });
}

void ZEPConnectionServer::clearTopicsAfterLostClient() {
    setEnabledTopics(TopicSet{}, TopicSet{}, TopicSet{});
    if (delegate_) delegate_->connectionWasClosed(*this);
}

void ZEPConnectionServer::handleConnectionStatusChanged(bool connected) {
    enqueueXPCMessage(
        [connected](Value& message) {
            message.set(std::string(keys::kMessageType),
                        Value::int64(static_cast<std::int64_t>(MessageType::ConnectionStatus)));
            message.set(std::string(keys::kIsConnected), Value(connected));
        },
        false, false, false);
}

void ZEPConnectionServer::handleReceivedMessage(const platform::push::IncomingMessage& incoming,
                                                const platform::push::IncomingMessageCheckpointTrace* trace) {
    std::optional<common::Bytes> checkpoint;
    if (trace) {
        if (auto archived = platform::push::archiveCheckpointTrace(*trace)) checkpoint = std::move(*archived);
    }
    Dictionary dictionary = incoming.dictionaryRepresentation();
    enqueueXPCMessage(
        [checkpoint = std::move(checkpoint), dictionary = std::move(dictionary)](Value& message) {
            message.set(std::string(keys::kMessageType),
                        Value::int64(static_cast<std::int64_t>(MessageType::IncomingMessage)));
            if (checkpoint) message.set(std::string(keys::kCheckpoint), Value(*checkpoint));
            message.set(std::string(keys::kMessage), Value(dictionary));
        },
        true, incoming.priority == platform::push::kHighPriority, false);
}

void ZEPConnectionServer::handleResultForSendingOutgoingMessageWithID(const std::optional<common::Error>& error,
                                                                      std::uint64_t messageID,
                                                                      std::optional<common::Bytes> checkpointTraceData) {
    const std::int64_t code = error ? error->code() : 0;
    // The text the sender shows: the error's own words, without its domain and code.
    std::optional<std::string> description = error ? std::optional<std::string>(error->localizedDescription()) : std::nullopt;
    enqueueXPCMessage(
        [messageID, code, description = std::move(description), checkpoint = std::move(checkpointTraceData)](Value& message) {
            message.set(std::string(keys::kMessageType),
                        Value::int64(static_cast<std::int64_t>(MessageType::OutgoingMessageResult)));
            message.set(std::string(keys::kMessageID), Value::uint64(messageID));
            message.set(std::string(keys::kErrorCode), Value::int64(code));
            if (description) message.set(std::string(keys::kErrorDescription), Value(*description));
            if (checkpoint) message.set(std::string(keys::kCheckpoint), Value(*checkpoint));
        },
        false, true, false);
}

void ZEPConnectionServer::handleReceivedPerAppToken(const common::Bytes& token, const std::string& topic,
                                                    const std::string& identifier) {
    enqueueXPCMessage(
        [token, topic, identifier](Value& message) {
            message.set(std::string(keys::kMessageType), Value::int64(static_cast<std::int64_t>(MessageType::PerAppToken)));
            message.set(std::string(keys::kIdentifier), Value(identifier));
            message.set(std::string(keys::kTopic), Value(topic));
            message.set(std::string(keys::kToken), Value(token));
        },
        true, false, false);
}

void ZEPConnectionServer::handleSendOutgoingMessage(platform::push::OutgoingMessage message) {
    if (delegate_) delegate_->connectionDidReceiveOutgoingMessageToSend(*this, std::move(message));
}
void ZEPConnectionServer::handleFakeMessage(platform::push::OutgoingMessage message) {
    if (delegate_) delegate_->connectionDidReceiveFakeMessageToSend(*this, std::move(message));
}
void ZEPConnectionServer::handleCancelOutgoingMessageWithID(std::uint64_t messageID) {
    if (delegate_) delegate_->connectionDidReceiveCancellationForOutgoingMessageWithID(*this, messageID);
}
void ZEPConnectionServer::handleRequestPerAppTokenForTopic(const std::string& topic, const std::string& identifier) {
    if (delegate_) delegate_->connectionDidRequestPerAppTokenForTopic(*this, topic, identifier);
}
void ZEPConnectionServer::handleInvalidatePerAppTokenForTopic(const std::string& topic, const std::string& identifier) {
    if (delegate_) delegate_->connectionDidInvalidatePerAppTokenForTopic(*this, topic, identifier);
}
void ZEPConnectionServer::handleAckIncomingMessageWithGuid(const std::optional<std::string>& guid,
                                                           const std::optional<std::string>& topic,
                                                           const std::optional<common::Bytes>& tracingUUID) {
    if (delegate_) delegate_->connectionHandleAckIncomingMessageWithGuid(this, guid, topic, tracingUUID);
}

}  // namespace zepd
