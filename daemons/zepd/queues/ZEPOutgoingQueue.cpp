#include "daemons/zepd/queues/ZEPOutgoingQueue.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "common/log/Log.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/push/PushProtocol.h"

namespace zepd {

namespace {
const common::Log kZEPOutgoingQueueLog{"com.tamsor.zepd", "outgoingqueue"};
constexpr const char* kQueueLabel = "ZEPOutgoingQueue";
constexpr double kShortTimeout = 120;
// 4001-01-01, the distant future of the reference-date clock.
constexpr double kDistantFutureReferenceSeconds = 63113904000.0;
}  // namespace

ZEPOutgoingItem::ZEPOutgoingItem(SendBlock send, CompletionBlock completion, double timeout)
    : sendBlock(std::move(send)), completionBlock(std::move(completion)), timeout(timeout), timestamp(basic_system_time()) {}

double ZEPOutgoingQueue::distantFutureTimeout() { return kDistantFutureReferenceSeconds - ZEPCurrentDate().seconds; }

ZEPOutgoingQueue::~ZEPOutgoingQueue() {
    *alive_ = false;
    if (timer_) timer_.cancel();
    if (powerAssertion_) (void)platform::device::Device::shared().releaseAssertion(*powerAssertion_);
}

void ZEPOutgoingQueue::enqueueSendBlock(ZEPOutgoingItem::SendBlock send, ZEPOutgoingItem::CompletionBlock completion,
                                        std::optional<double> timeout) {
    if (items_.size() >= kMaximumItems) {
        kZEPOutgoingQueueLog.error("%{public}s: Dropping outgoing item because queue is full", kQueueLabel);
        if (completion) completion(std::nullopt, ZEPPushError(1, "Outgoing queue full"));
        return;
    }
    if (!send) {
        kZEPOutgoingQueueLog.error("%{public}s: ignoring empty sendBlock!", kQueueLabel);
        return;
    }
    items_.push_back(std::make_shared<ZEPOutgoingItem>(std::move(send), std::move(completion),
                                                       timeout.value_or(distantFutureTimeout())));
    queueChanged();
}

void ZEPOutgoingQueue::queueChanged() {
    std::weak_ptr<bool> alive = alive_;
    std::vector<std::pair<std::shared_ptr<ZEPOutgoingItem>, common::Error>> failed;
    // A snapshot: a completion may enqueue or answer.
    const auto items = items_;
    for (const auto& item : items) {
        if (item->sent || item->hasTimedOut) continue;
        std::optional<common::Error> error;
        const std::int64_t interface = item->sendBlock(error);
        if (alive.expired()) return;
        if (error) {
            failed.emplace_back(item, *error);
            continue;
        }
        if (interface == 3) break;
        item->sent = true;
        item->sendInterface = interface;
    }
    for (const auto& [item, error] : failed) std::erase(items_, item);
    recalculateTimer();
    recalculatePowerAssertion();
    // Completions last: the queue is consistent whatever they do.
    for (const auto& [item, error] : failed)
        if (item->completionBlock) item->completionBlock(std::nullopt, error);
}

void ZEPOutgoingQueue::handleResponseForPendingItem(const std::optional<common::Dictionary>& answer,
                                                    const std::optional<common::Error>& error, std::int64_t interface) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item->sendInterface == interface; });
    kZEPOutgoingQueueLog.info("%{public}s: handleResponseForPendingItem - firstSentIndex = %lu", kQueueLabel,
              static_cast<unsigned long>(it == items_.end() ? INT_MAX : it - items_.begin()));
    if (it == items_.end() || !(*it)->sent) {
        kZEPOutgoingQueueLog.fault("%{public}s: Received response %@ %@ when there were no pending items (queue size %lu)", kQueueLabel,
                   answer ? common::Value(*answer) : common::Value(), error ? common::Value(error->description()) : common::Value(),
                   static_cast<unsigned long>(items_.size()));
        return;
    }
    const auto item = *it;
    items_.erase(it);
    if (item->completionBlock) item->completionBlock(answer, error);
    queueChanged();
}

void ZEPOutgoingQueue::handleConnectionClosedOnInterface(std::int64_t interface) {
    std::vector<std::shared_ptr<ZEPOutgoingItem>> moved;
    for (const auto& item : items_)
        if (item->sent && item->sendInterface == interface) moved.push_back(item);
    std::erase_if(items_, [&](const auto& item) { return item->sent && item->sendInterface == interface; });
    for (const auto& item : moved) {
        item->sent = false;
        item->sendInterface = 3;
        items_.push_back(item);
    }
    kZEPOutgoingQueueLog.info("%{public}s: Moving %lu unsent items to the end of queue", kQueueLabel, static_cast<unsigned long>(moved.size()));
    queueChanged();
}

void ZEPOutgoingQueue::recalculateTimer() {
    std::optional<double> earliest;
    for (const auto& item : items_)
        if (!item->hasTimedOut) earliest = std::min(earliest.value_or(item->timestamp + item->timeout), item->timestamp + item->timeout);
    if (!earliest) {
        if (timer_) {
            kZEPOutgoingQueueLog.info("%{public}s: Invalidating outgoing message timer", kQueueLabel);
            timer_.cancel();
            timer_ = {};
        }
        return;
    }
    if (timer_) kZEPOutgoingQueueLog.info("%{public}s: Setting outgoing message timer fire date %f", kQueueLabel, *earliest);
    else kZEPOutgoingQueueLog.info("%{public}s: Creating outgoing message timer with fire date %f", kQueueLabel, *earliest);
    if (timer_) timer_.cancel();
    const double delay = std::clamp(*earliest - basic_system_time(), 0.0, 1e9);
    std::weak_ptr<bool> alive = alive_;
    timer_ = platform::Timer::start(
        platform::Queue::main(), std::chrono::milliseconds(static_cast<long long>(std::ceil(delay * 1000))), platform::Repeat::Once,
        [this, alive] {
            if (!alive.expired()) timerFired();
        },
        platform::Clock::Continuous);
}

void ZEPOutgoingQueue::timerFired() {
    kZEPOutgoingQueueLog.info("%{public}s: Outgoing item queue timer fired", kQueueLabel);
    timer_ = {};
    std::weak_ptr<bool> alive = alive_;
    const double now = basic_system_time();
    const auto items = items_;
    for (const auto& item : items) {
        if (item->hasTimedOut || item->timestamp + item->timeout > now) continue;
        kZEPOutgoingQueueLog.info("%{public}s: Outgoing item timed out", kQueueLabel);
        item->hasTimedOut = true;
        if (!item->sent) {
            kZEPOutgoingQueueLog.info("%{public}s: Removing unsent timed out item from queue", kQueueLabel);
            std::erase(items_, item);
        }
        if (item->completionBlock)
            item->completionBlock(std::nullopt, ZEPPushError(4, item->sent ? "Timeout waiting for ack" : "Timeout connecting to server"));
        if (alive.expired()) return;
    }
    queueChanged();
}

void ZEPOutgoingQueue::recalculatePowerAssertion() {
    const bool shortTimeout = std::any_of(items_.begin(), items_.end(), [](const auto& item) { return item->timeout < kShortTimeout; });
    auto& device = platform::device::Device::shared();
    if (shortTimeout && !powerAssertion_) {
        kZEPOutgoingQueueLog.info("%{public}s: Creating power assertion", kQueueLabel);
        auto id = device.createAssertion("PreventUserIdleSystemSleep", std::string(platform::push::kBundleIdentifier) + "-outgoingqueue");
        if (id) powerAssertion_ = *id;
    } else if (!shortTimeout && powerAssertion_) {
        kZEPOutgoingQueueLog.info("%{public}s: Releasing power assertion", kQueueLabel);
        (void)device.releaseAssertion(*powerAssertion_);
        powerAssertion_.reset();
    }
}

}  // namespace zepd
