#include "daemons/zepd/queues/ZEPOutgoingMessageQueue.h"

#include <algorithm>
#include <cmath>

#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "platform/dispatch/Dispatch.h"

namespace zepd {

namespace {
const common::Log kLog{"com.tamsor.zepd", "outgoing"};
constexpr const char* kLabel = "ZEPOutgoingMessageQueue";
}  // namespace

ZEPOutgoingMessageQueue::~ZEPOutgoingMessageQueue() {
    *alive_ = false;
    if (timer_) timer_.cancel();
}

bool ZEPOutgoingMessageQueue::enqueueOutgoingMessage(platform::push::OutgoingMessage message,
                                                     const std::shared_ptr<ZEPOutgoingMessageOriginator>& originator) {
    if (queue_.size() >= kMaximumQueued) {
        kLog.error("%{public}s: Dropping outgoing message %lu because queue is full", kLabel,
                   static_cast<unsigned long>(message.identifier));
        if (originator) originator->handleResultForSendingOutgoingMessage(ZEPPushError(7, "Outgoing message queue full"), message);
        return false;
    }
    auto queued = std::make_unique<ZEPQueuedOutgoingMessage>();
    const double now = basic_system_time();
    queued->timestamp = now;
    double timeout = kDefaultTimeout;
    if (message.expirationDate) timeout = std::max(0.0, common::unixFromDate(*message.expirationDate) - common::nowUnix());
    queued->sendTimeoutTime = now + timeout;
    queued->message = std::move(message);
    queued->originator = originator;
    queued->wireIdentifier = nextWireIdentifier_++;
    queue_.push_back(std::move(queued));
    recalculateTimer();
    return true;
}

std::vector<ZEPQueuedOutgoingMessage*> ZEPOutgoingMessageQueue::messagesToSend() {
    std::vector<ZEPQueuedOutgoingMessage*> out;
    for (auto& m : queue_)
        if (!m->sent && !m->cancelled && !m->timedOut) out.push_back(m.get());
    return out;
}

bool ZEPOutgoingMessageQueue::hasEagerMessages() const {
    return std::any_of(queue_.rbegin(), queue_.rend(), [](const auto& m) {
        return !m->sent && !m->cancelled && !m->timedOut && m->message.isEager();
    });
}

bool ZEPOutgoingMessageQueue::hasPendingMessages() const {
    return std::any_of(queue_.begin(), queue_.end(), [](const auto& m) { return !m->sent && !m->cancelled && !m->timedOut; });
}

void ZEPOutgoingMessageQueue::handleSentOutgoingMessage(ZEPQueuedOutgoingMessage& message, std::int64_t interface) {
    if (message.sent) kLog.fault("%{public}s: told that we sent an already sent message.", kLabel);
    message.sent = true;
    message.sendInterface = interface;
    message.sentTimestamp = basic_system_time();
}

void ZEPOutgoingMessageQueue::deliver(ZEPQueuedOutgoingMessage& message, const std::optional<common::Error>& error) {
    if (message.originator) message.originator->handleResultForSendingOutgoingMessage(error, message.message);
}

void ZEPOutgoingMessageQueue::handleErrorSendingOutgoingMessage(ZEPQueuedOutgoingMessage& message, const common::Error& error) {
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& m) { return m.get() == &message; });
    if (it == queue_.end()) return;
    auto owned = std::move(*it);
    queue_.erase(it);
    deliver(*owned, error);
    recalculateTimer();
}

bool ZEPOutgoingMessageQueue::handleAcknowledgmentForOutgoingMessageWithResult(const std::optional<common::Error>& result,
                                                                               std::int64_t interface) {
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& m) { return m->sent && m->sendInterface == interface; });
    if (it == queue_.end()) {
        if (queue_.empty()) kLog.fault("%{public}s: Received ack from courier with no outgoing message in flight. Queue count: 0", kLabel);
        else
            kLog.error("%{public}s: Received ack from courier with no outgoing message in flight. Queue count: %lu. Head of "
                       "queue sent flag: %s",
                       kLabel, static_cast<unsigned long>(queue_.size()), queue_.front()->sent ? "Y" : "N");
        return false;
    }
    auto owned = std::move(*it);
    queue_.erase(it);
    kLog.info("Received ack for msg %lu", static_cast<unsigned long>(owned->message.identifier));
    if (!owned->cancelled && !owned->timedOut) deliver(*owned, result);
    recalculateTimer();
    return true;
}

void ZEPOutgoingMessageQueue::handleConnectionClosedOnInterface(std::int64_t interface) {
    std::vector<std::unique_ptr<ZEPQueuedOutgoingMessage>> moved;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if ((*it)->sent && (*it)->sendInterface == interface) {
            if ((*it)->cancelled || (*it)->timedOut) {
                it = queue_.erase(it);
                continue;
            }
            (*it)->sent = false;
            (*it)->sendInterface = 3;
            moved.push_back(std::move(*it));
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& m : moved) queue_.push_back(std::move(m));
    recalculateTimer();
}

void ZEPOutgoingMessageQueue::cancelOutgoingMessageWithID(
    std::uint64_t messageID, const std::function<bool(const ZEPOutgoingMessageOriginator&)>& isSender) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        ZEPQueuedOutgoingMessage& m = **it;
        if (m.message.identifier != messageID || !m.originator || !isSender(*m.originator)) continue;
        if (m.cancelled || m.timedOut) {
            kLog.info("%{public}s: message %lu was already cancelled or timed out", kLabel, static_cast<unsigned long>(messageID));
            return;
        }
        deliver(m, ZEPPushError(3, "Message cancelled"));
        if (m.sent) m.cancelled = true;  // its acknowledgement must still be matched in order
        else queue_.erase(it);
        recalculateTimer();
        return;
    }
}

void ZEPOutgoingMessageQueue::recalculateTimer() {
    std::optional<double> earliest;
    for (const auto& m : queue_)
        if (!m->timedOut && !m->cancelled) earliest = std::min(earliest.value_or(m->sendTimeoutTime), m->sendTimeoutTime);
    if (timer_) timer_.cancel();
    timer_ = {};
    if (!earliest) return;
    const double delay = std::max(0.0, *earliest - basic_system_time());
    std::weak_ptr<bool> alive = alive_;
    timer_ = platform::Timer::start(
        platform::Queue::main(), std::chrono::milliseconds(static_cast<long>(std::ceil(delay * 1000))), platform::Repeat::Once,
        [this, alive] {
            if (!alive.expired()) timerFired();
        },
        platform::Clock::Continuous);
}

void ZEPOutgoingMessageQueue::timerFired() {
    const double now = basic_system_time();
    std::vector<ZEPQueuedOutgoingMessage*> expired;
    for (auto& m : queue_)
        if (!m->timedOut && !m->cancelled && m->sendTimeoutTime <= now) expired.push_back(m.get());
    for (ZEPQueuedOutgoingMessage* m : expired) {
        kLog.info("Outgoing message timeout");
        m->timedOut = true;
        deliver(*m, ZEPPushError(4, m->sent ? "Timeout waiting for ack" : "Timeout connecting to server"));
    }
    // An unsent one leaves; a sent one waits for its late acknowledgement or the connection's end.
    std::erase_if(queue_, [](const auto& m) { return m->timedOut && !m->sent; });
    recalculateTimer();
}

}  // namespace zepd
