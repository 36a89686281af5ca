#include "daemons/zepd/queues/ZEPOutgoingMessageQueue.h"

#include <algorithm>
#include <cmath>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPPowerLog.h"
#include "daemons/zepd/metrics/ZEPMetricLogging.h"
#include "daemons/zepd/protocol/ProtocolConstants.h"
#include "platform/connectiontimers/InterfaceMonitor.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/push/PushProtocol.h"
#include "platform/telephony/TelephonyManager.h"

namespace zepd {

namespace {
const common::Log kZEPOutgoingMessageQueueLog{"com.tamsor.zepd", "outgoing"};
constexpr const char* kLabel = "ZEPOutgoingMessageQueue";
bool hasRoundTrip(std::int64_t interface) { return interface == 0 || interface == 1; }
}  // namespace

ZEPOutgoingMessageQueue::~ZEPOutgoingMessageQueue() {
    *alive_ = false;
    if (timer_) timer_.cancel();
    if (criticalMessageKeepAliveTimer_) criticalMessageKeepAliveTimer_.cancel();
    if (powerAssertion_) (void)platform::device::Device::shared().releaseAssertion(*powerAssertion_);
    // A queue going away with eager messages must not keep the radio from dormancy.
    if (hasEagerMessages())
        (void)platform::telephony::TelephonyManager::shared().removeFastDormancyDisableToken(std::string(kFastDormancyDisableToken));
}

void ZEPOutgoingMessageQueue::setPowerOptimizationsForExpensiveNetworkingDisabled(bool disabled) {
    kZEPOutgoingMessageQueueLog.info("%{public}s: powerOptimizationsForExpensiveNetworkingDisabled %{public}s -> %{public}s", kLabel,
                                     powerOptimizationsForExpensiveNetworkingDisabled_ ? "YES" : "NO", disabled ? "YES" : "NO");
    powerOptimizationsForExpensiveNetworkingDisabled_ = disabled;
}

void ZEPOutgoingMessageQueue::queueChanged() {
    recalculateTimer();
    recalculatePowerAssertion();
    recalculateDisableFastDormancy();
}

void ZEPOutgoingMessageQueue::recalculatePowerAssertion() {
    auto& device = platform::device::Device::shared();
    if (!hasEagerMessages()) {
        if (powerAssertion_) (void)device.releaseAssertion(*powerAssertion_);
        powerAssertion_.reset();
        return;
    }
    if (powerAssertion_) return;
    if (!powerOptimizationsForExpensiveNetworkingDisabled_ &&
        platform::connectiontimers::InterfaceMonitor::isNetworkingPowerExpensiveToUse(device)) {
        kZEPOutgoingMessageQueueLog.info("%{public}s: Not taking power assertion for eager outgoing message, interfaces are expensive to use", kLabel);
        return;
    }
    auto id = device.createAssertion("PreventUserIdleSystemSleep", std::string(platform::push::kBundleIdentifier) + "-outgoingmessage",
                                     kPowerAssertionTimeout);
    if (id) powerAssertion_ = *id;
    else kZEPOutgoingMessageQueueLog.error("%{public}s: Cannot take the outgoing message power assertion: %@", kLabel, id.error());
}

// Asked again at every change; the manager keeps one token per process.
void ZEPOutgoingMessageQueue::recalculateDisableFastDormancy() {
    auto& manager = platform::telephony::TelephonyManager::shared();
    const std::string token(kFastDormancyDisableToken);
    auto changed = hasEagerMessages() ? manager.addFastDormancyDisableToken(token) : manager.removeFastDormancyDisableToken(token);
    if (!changed) kZEPOutgoingMessageQueueLog.error("%{public}s: Cannot change the fast dormancy token: %@", kLabel, changed.error());
}

namespace {
double atLeastTwo(std::optional<double> seconds, double fallback) { return seconds ? std::max(*seconds, 2.0) : fallback; }
}  // namespace

void ZEPOutgoingMessageQueue::setNumberOfCriticalMessageFlushesBeforeDisconnecting(std::optional<double> number) {
    const auto value = number ? static_cast<std::uint32_t>(std::clamp(*number, 0.0, 4294967295.0)) : 3u;
    kZEPOutgoingMessageQueueLog.info("%{public}s: numberOfCriticalMessageFlushesBeforeDisconnecting %lu -> %lu", kLabel,
              static_cast<unsigned long>(numberOfCriticalMessageFlushesBeforeDisconnecting_), static_cast<unsigned long>(value));
    numberOfCriticalMessageFlushesBeforeDisconnecting_ = value;
}

void ZEPOutgoingMessageQueue::setCriticalMessageKeepAliveTimerDuration(std::optional<double> seconds) {
    const double value = atLeastTwo(seconds, 10);
    kZEPOutgoingMessageQueueLog.info("%{public}s: criticalMessageKeepAliveTimerDuration %f -> %f", kLabel, criticalMessageKeepAliveTimerDuration_, value);
    criticalMessageKeepAliveTimerDuration_ = value;
}

void ZEPOutgoingMessageQueue::setCriticalMessageTimeout(std::optional<double> seconds) {
    const double value = atLeastTwo(seconds, 10);
    kZEPOutgoingMessageQueueLog.info("%{public}s: criticalMessageTimeout %f -> %f", kLabel, criticalMessageTimeout_, value);
    criticalMessageTimeout_ = value;
}

void ZEPOutgoingMessageQueue::setForcedShortTimeoutInterval(std::optional<double> seconds) {
    const double value = atLeastTwo(seconds, 2);
    kZEPOutgoingMessageQueueLog.info("%{public}s: forcedShortTimeoutDuration %f -> %f", kLabel, forcedShortTimeoutDuration_, value);
    forcedShortTimeoutDuration_ = value;
}

void ZEPOutgoingMessageQueue::handleConnectionOpened() {
    lastReceivedAckOrReconnect_ = basic_system_time();
    recalculateTimer();
}

bool ZEPOutgoingMessageQueue::isLateCriticalMessage(const ZEPQueuedOutgoingMessage& m, double now) const {
    return !m.cancelled && !m.timedOut && m.message.critical && lastReceivedAckOrReconnect_ + criticalMessageTimeout_ < now &&
           m.timestamp + criticalMessageTimeout_ < now;
}

void ZEPOutgoingMessageQueue::startCriticalMessageFlushTimerSendingFlush() {
    if (criticalMessageKeepAliveTimer_) return;
    criticalMessageFlushSize_ = criticalMessageFlushSize_ == 0     ? 128
                                : criticalMessageFlushSize_ == 512 ? 512
                                                                   : static_cast<std::uint16_t>(criticalMessageFlushSize_ * 2);
    ++criticalMessageFlushCount_;
    ZEPAlert("critKeepAliveCount " + std::to_string(criticalMessageFlushCount_));
    std::weak_ptr<bool> alive = alive_;
    criticalMessageKeepAliveTimer_ = platform::Timer::start(
        platform::Queue::main(), std::chrono::milliseconds(static_cast<long>(std::ceil(criticalMessageKeepAliveTimerDuration_ * 1000))),
        platform::Repeat::Once,
        [this, alive] {
            if (!alive.expired()) criticalMessageKeepAliveTimerFired();
        },
        platform::Clock::Continuous);
    if (delegate_) delegate_->outgoingMessageQueueRequestCriticalMessageFlush(criticalMessageFlushSize_);
}

void ZEPOutgoingMessageQueue::criticalMessageKeepAliveTimerFired() {
    criticalMessageKeepAliveTimer_.cancel();
    criticalMessageKeepAliveTimer_ = {};
    if (criticalMessageFlushCount_ < numberOfCriticalMessageFlushesBeforeDisconnecting_) return startCriticalMessageFlushTimerSendingFlush();
    criticalMessageFlushCount_ = 0;
    criticalMessageFlushSize_ = 0;
    const double now = basic_system_time();
    for (const auto& m : queue_)
        if (isLateCriticalMessage(*m, now)) {
            const ZEPQueuedOutgoingMessage late = *m;
            if (delegate_) delegate_->outgoingMessageQueueLateAcknowledgmentForCriticalOutgoingMessage(late);
            return;
        }
}

void ZEPOutgoingMessageQueue::clearCriticalMessageKeepAliveTimerIfAppropriate() {
    const double now = basic_system_time();
    if (std::any_of(queue_.begin(), queue_.end(), [&](const auto& m) { return isLateCriticalMessage(*m, now); })) return;
    if (criticalMessageKeepAliveTimer_) criticalMessageKeepAliveTimer_.cancel();
    criticalMessageKeepAliveTimer_ = {};
    criticalMessageFlushCount_ = 0;
    criticalMessageFlushSize_ = 0;
}

bool ZEPOutgoingMessageQueue::enqueueOutgoingMessage(platform::push::OutgoingMessage message,
                                                     const std::shared_ptr<ZEPOutgoingMessageOriginator>& originator) {
    if (queue_.size() >= kMaximumQueued) {
        kZEPOutgoingMessageQueueLog.error("%{public}s: Dropping outgoing message %lu because queue is full", kLabel,
                   static_cast<unsigned long>(message.identifier));
        if (originator) originator->handleResultForSendingOutgoingMessage(ZEPPushError(7, "Outgoing message queue full"), message);
        return false;
    }
    auto queued = std::make_unique<ZEPQueuedOutgoingMessage>();
    const double now = basic_system_time();
    queued->timestamp = now;
    double timeout = kDefaultTimeout;
    if (message.timeout != 0) timeout = static_cast<double>(message.timeout);
    else if (message.expirationDate) timeout = std::max(0.0, common::unixFromDate(*message.expirationDate) - common::nowUnix());
    queued->sendTimeoutTime = now + timeout;
    queued->eagernessTimeoutTime = std::min(queued->sendTimeoutTime, now + kEagernessInterval);
    queued->timeout = timeout;
    queued->message = std::move(message);
    queued->originator = originator;
    queued->senderTokenName = originator ? originator->tokenName() : std::nullopt;
    queued->wireIdentifier = queued->message.wireIdentifier ? *queued->message.wireIdentifier : nextWireIdentifier_++;
    queue_.push_back(std::move(queued));
    queueChanged();
    return true;
}

std::vector<ZEPQueuedOutgoingMessage*> ZEPOutgoingMessageQueue::outgoingMessagesToSendForTokenState(
    const ZEPOutgoingMessageOriginator* originator) {
    const std::optional<std::string> tokenName = originator ? originator->tokenName() : std::nullopt;
    std::vector<ZEPQueuedOutgoingMessage*> out;
    for (auto& m : queue_)
        if (!m->sent && !m->cancelled && !m->timedOut && (!tokenName || m->senderTokenName == tokenName)) out.push_back(m.get());
    return out;
}

bool ZEPOutgoingMessageQueue::isEager(const ZEPQueuedOutgoingMessage& m, double now) {
    return !m.cancelled && !m.timedOut && m.message.isEager() && now < m.eagernessTimeoutTime;
}

bool ZEPOutgoingMessageQueue::hasEagerMessages() const {
    // Sent ones too: their acknowledgement is as urgent as their sending.
    const double now = basic_system_time();
    return std::any_of(queue_.rbegin(), queue_.rend(), [&](const auto& m) { return isEager(*m, now); });
}

bool ZEPOutgoingMessageQueue::hasPendingMessages() const {
    return std::any_of(queue_.begin(), queue_.end(), [](const auto& m) { return !m->sent && !m->cancelled && !m->timedOut; });
}

void ZEPOutgoingMessageQueue::handleSentOutgoingMessage(ZEPQueuedOutgoingMessage& message, std::int64_t interface) {
    // No call stack can be read here: the message names the caller's mistake instead.
    if (message.sent)
        kZEPOutgoingMessageQueueLog.fault("%{public}s: told that we sent an already sent message. Dumping logs! %lu", kLabel,
                                          static_cast<unsigned long>(message.message.identifier));
    message.sent = true;
    message.sendInterface = interface;
    message.sentTimestamp = basic_system_time();
    markSent(message, true);
    ZEPAlert("Sent message " + std::to_string(message.message.identifier));
    queueChanged();
}

void ZEPOutgoingMessageQueue::deliver(ZEPQueuedOutgoingMessage& message, const std::optional<common::Error>& error) {
    kZEPOutgoingMessageQueueLog.info("%{public}s: Delivering result %ld for outgoing message %lu to %{public}s", kLabel,
                                     static_cast<long>(error ? error->code() : 0),
                                     static_cast<unsigned long>(message.message.identifier),
                                     message.originator ? message.originator->description() : std::string("(null)"));
    deleteRecord(message);
    if (message.originator) message.originator->handleResultForSendingOutgoingMessage(error, message.message);
}

void ZEPOutgoingMessageQueue::markSent(const ZEPQueuedOutgoingMessage& message, bool sent) {
    if (records_) records_->markMessageWithGUIDAsSent(message.guid.value_or(""), sent);
}

void ZEPOutgoingMessageQueue::deleteRecord(const ZEPQueuedOutgoingMessage& message) {
    if (records_) records_->deleteOutgoingMessageWithGUID(message.guid.value_or(""));
}

void ZEPOutgoingMessageQueue::handleErrorSendingOutgoingMessage(ZEPQueuedOutgoingMessage& message, const common::Error& error) {
    const std::uint64_t identifier = message.message.identifier;
    deleteRecord(message);  // found or not
    // The very message: identifiers are the senders' own and may repeat across senders.
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& m) { return m.get() == &message; });
    if (it == queue_.end()) {
        kZEPOutgoingMessageQueueLog.fault("%{public}s: Outgoing message %lu with send error not found", kLabel,
                                          static_cast<unsigned long>(identifier));
        queueChanged();
        return;
    }
    if ((*it)->sent) kZEPOutgoingMessageQueueLog.fault("%{public}s: Message already sent", kLabel);
    auto owned = std::move(*it);
    queue_.erase(it);
    if (owned->originator) owned->originator->handleResultForSendingOutgoingMessage(error, owned->message);
    queueChanged();
}

bool ZEPOutgoingMessageQueue::handleAcknowledgmentForOutgoingMessageWithResult(const std::optional<common::Error>& result,
                                                                               std::int64_t interface, int linkType,
                                                                               std::int64_t linkQuality, std::uint32_t dualChannelState) {
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& m) { return m->sendInterface == interface; });
    if (it == queue_.end() || !(*it)->sent) {
        if (queue_.empty()) kZEPOutgoingMessageQueueLog.fault("%{public}s: Received ack from courier with no outgoing message in flight. Queue count: 0", kLabel);
        else
            kZEPOutgoingMessageQueueLog.error("%{public}s: Received ack from courier with no outgoing message in flight. Queue count: %lu. Head of "
                       "queue sent flag: %s",
                       kLabel, static_cast<unsigned long>(queue_.size()), queue_.front()->sent ? "Y" : "N");
        return false;
    }
    auto owned = std::move(*it);
    queue_.erase(it);
    const double now = basic_system_time();
    lastReceivedAckOrReconnect_ = now;
    ZEPAlert("Received ack for msg " + std::to_string(owned->message.identifier));
    if (auto& trace = owned->message.checkpointTrace) {
        using Trace = platform::push::OutgoingMessageCheckpointTrace;
        ZEPEndCheckpoint(kZEPOutgoingMessageQueueLog, *trace, Trace::kWaitForACK);
        ZEPEndCheckpoint(kZEPOutgoingMessageQueueLog, *trace, Trace::kOutgoingMessage);
    }
    const double sendDuration = now - owned->sentTimestamp;
    common::Dictionary record{{"ConnectionType", common::Value(linkType == 1 ? "wwan" : "wifi")},
                              {"LinkQuality", common::Value(linkQuality)},
                              {"FlushCount", common::Value(static_cast<std::uint64_t>(criticalMessageFlushCount_))},
                              {"SendDuration", common::Value(sendDuration)},
                              {"PayloadSize", common::Value(static_cast<std::uint64_t>(owned->payloadLength))},
                              {"MessageIdentifier", common::Value(static_cast<std::uint64_t>(owned->wireIdentifier))},
                              {"Topic", common::Value(owned->message.topic.value_or(""))}};
    if (hasRoundTrip(interface))
        lastReversePushRTTMilliseconds_[interface] = static_cast<std::uint64_t>(std::max(0.0, sendDuration * 1000));
    if (owned->cancelled || owned->timedOut) {
        kZEPOutgoingMessageQueueLog.info("%{public}s: late ack for outgoing message %lu, its result was already delivered", kLabel,
                  static_cast<unsigned long>(owned->message.identifier));
        ZEPPowerLog("Received Late Ack", std::move(record));
    } else {
        kZEPOutgoingMessageQueueLog.info("%{public}s: Delivering result for outgoing message %lu: %ld '%{public}s'", kLabel,
                  static_cast<unsigned long>(owned->message.identifier), static_cast<long>(result ? result->code() : 0),
                  result ? result->localizedDescription() : "Message acknowledged by server");
        ZEPTLMLogPushSent(std::nullopt, linkType == 1 ? 1 : linkType == 0 ? 2 : 0, static_cast<double>(linkQuality), dualChannelState,
                          static_cast<double>(criticalMessageFlushCount_), sendDuration * 1000,
                          static_cast<double>(owned->payloadLength),
                          ZEPMetricPushMessageErrorFromZEPErrorCode(result ? result->code() : 0), owned->message.topic);
        ZEPPowerLog("Received Ack", std::move(record));
        deliver(*owned, result);
    }
    queueChanged();
    return true;
}

void ZEPOutgoingMessageQueue::setShouldReportLastReversePushRTT(bool report, std::int64_t interface) {
    if (!hasRoundTrip(interface)) {
        kZEPOutgoingMessageQueueLog.error("%{public}s asked to set shouldReportLastReversePushRTT %{public}s on invalid interface %{public}s",
                                          kLabel, report ? "YES" : "NO", ZEPInterfaceToNSString(interface));
        return;
    }
    shouldReportLastReversePushRTT_[interface] = report;
    lastReversePushRTTMilliseconds_[interface].reset();
}

bool ZEPOutgoingMessageQueue::shouldReportLastReversePushRTTOnInterface(std::int64_t interface) const {
    if (!hasRoundTrip(interface)) {
        kZEPOutgoingMessageQueueLog.error("%{public}s asked to return shouldReportLastReversePushRTT on invalid interface %{public}s",
                                          kLabel, ZEPInterfaceToNSString(interface));
        return false;
    }
    return shouldReportLastReversePushRTT_[interface];
}

std::optional<std::uint64_t> ZEPOutgoingMessageQueue::lastReversePushRTTMillisecondsOnInterface(std::int64_t interface) const {
    if (!hasRoundTrip(interface)) {
        kZEPOutgoingMessageQueueLog.error("%{public}s asked to get  _lastReversePushRTTMilliseconds on invalid interface %{public}s",
                                          kLabel, ZEPInterfaceToNSString(interface));
        return std::nullopt;
    }
    return shouldReportLastReversePushRTT_[interface] ? lastReversePushRTTMilliseconds_[interface] : std::nullopt;
}

void ZEPOutgoingMessageQueue::handleConnectionClosedOnInterface(std::int64_t interface) {
    std::vector<std::unique_ptr<ZEPQueuedOutgoingMessage>> moved;
    for (auto it = queue_.begin(); it != queue_.end();) {
        ZEPQueuedOutgoingMessage& m = **it;
        if (m.sendInterface != interface) {
            ++it;
            continue;
        }
        markSent(m, false);
        if (m.cancelled || m.timedOut) {
            it = queue_.erase(it);
        } else if (m.sent) {
            m.sent = false;
            m.sendInterface = 3;
            moved.push_back(std::move(*it));
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    kZEPOutgoingMessageQueueLog.info("%{public}s: Moving %lu unsent messages to the end of queue", kLabel,
                                     static_cast<unsigned long>(moved.size()));
    for (auto& m : moved) queue_.push_back(std::move(m));
    queueChanged();
}

void ZEPOutgoingMessageQueue::transferOwnershipOfPendingMessagesToHandler(const PendingMessageHandler& handler) {
    if (!handler) return;
    auto pending = std::move(queue_);
    queue_.clear();
    for (auto& m : pending) handler(std::move(m->message), m->originator);
    queueChanged();
}

void ZEPOutgoingMessageQueue::cancelOutgoingMessageWithID(
    std::uint64_t messageID, const std::function<bool(const ZEPOutgoingMessageOriginator&)>& isSender) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        ZEPQueuedOutgoingMessage& m = **it;
        if (m.message.identifier != messageID || !m.originator || !isSender(*m.originator)) continue;
        if (m.cancelled || m.timedOut) {
            kZEPOutgoingMessageQueueLog.info("%{public}s: message %lu was already cancelled or timed out", kLabel, static_cast<unsigned long>(messageID));
        } else {
            deliver(m, ZEPPushError(3, "Message cancelled"));
            if (m.sent) m.cancelled = true;  // its acknowledgement must still be matched in order
            else queue_.erase(it);
        }
        queueChanged();
        return;
    }
    kZEPOutgoingMessageQueueLog.info("%{public}s: Cancelled outgoing message %lu not found in queue", kLabel,
                                     static_cast<unsigned long>(messageID));
    queueChanged();
}

void ZEPOutgoingMessageQueue::recalculateTimer() {
    clearCriticalMessageKeepAliveTimerIfAppropriate();
    const double now = basic_system_time();
    std::optional<double> earliest;
    auto consider = [&](double deadline) { earliest = std::min(earliest.value_or(deadline), deadline); };
    if (delegate_ && !queue_.empty() && delegate_->shouldForceShortTimeouts()) consider(now + forcedShortTimeoutDuration_);
    const double t = std::floor(criticalMessageTimeout_);
    for (const auto& m : queue_) {
        if (m->timedOut || m->cancelled) continue;
        consider(m->sendTimeoutTime);
        // When eagerness ends the assertion and the dormancy token are given back.
        if (isEager(*m, now)) consider(m->eagernessTimeoutTime);
        // Late only strictly after the deadline: a deadline reached re-arms just past it.
        if (!criticalMessageKeepAliveTimer_ && m->sent && m->message.critical)
            consider(std::max({lastReceivedAckOrReconnect_ + t, m->timestamp + t, now + 0.001}));
    }
    if (timer_) timer_.cancel();
    timer_ = {};
    if (!earliest) return;
    // A second past the deadline, so the deadline has passed when it fires.
    const double delay = std::max(0.0, *earliest + 1 - now);
    std::weak_ptr<bool> alive = alive_;
    timer_ = platform::Timer::start(
        platform::Queue::main(), std::chrono::milliseconds(static_cast<long>(std::ceil(delay * 1000))), platform::Repeat::Once,
        [this, alive] {
            if (!alive.expired()) timerFired();
        },
        platform::Clock::Continuous);
}

void ZEPOutgoingMessageQueue::timerFired() {
    std::weak_ptr<bool> alive = alive_;
    const double now = basic_system_time();
    std::vector<ZEPQueuedOutgoingMessage*> expired;
    std::vector<ZEPQueuedOutgoingMessage> lateCritical;
    bool lateFound = false, shortExceeded = false;
    const bool forceShort = delegate_ && delegate_->shouldForceShortTimeouts();
    for (auto& m : queue_) {
        if (m->timedOut || m->cancelled) continue;
        if (m->sendTimeoutTime < now) expired.push_back(m.get());
        else if (isLateCriticalMessage(*m, now)) lateFound = true;
        else if (m->sent && m->sentTimestamp > 0 && now - m->sentTimestamp > forcedShortTimeoutDuration_ && forceShort)
            shortExceeded = true;
    }
    for (ZEPQueuedOutgoingMessage* m : expired) {
        ZEPAlert("Outgoing message timeout");
        m->timedOut = true;
        deliver(*m, ZEPPushError(4, m->sent ? "Timeout waiting for ack" : "Timeout connecting to server"));
        if (m->message.critical && m->timeout >= 20) lateCritical.push_back(*m);
    }
    // An unsent one leaves; a sent one waits for its late acknowledgement or the connection's end.
    std::erase_if(queue_, [](const auto& m) { return m->timedOut && !m->sent; });
    if (lateFound) {
        ZEPAlert("Critical ack is late");
        startCriticalMessageFlushTimerSendingFlush();
    }
    for (const auto& m : lateCritical) {
        if (alive.expired()) return;
        if (delegate_) delegate_->outgoingMessageQueueLateAcknowledgmentForCriticalOutgoingMessage(m);
    }
    if (alive.expired()) return;
    if (shortExceeded && delegate_) delegate_->outgoingMessageQueueShortMessageTimeoutExceeded();
    if (alive.expired()) return;
    queueChanged();
}

}  // namespace zepd
