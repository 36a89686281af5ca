// Low-priority pushes: the app-launch statistics gate decides whether each passes now, waits in
// the store or is dropped; the service hears which topics have work waiting, and says when it
// may run. Also the daily clean-up of low-priority messages nobody listens for any more.
#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "daemons/zepd/store/ZEPMessageStoreWorker.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/push/PushProtocol.h"

namespace zepd {

namespace {

const common::Log kCourierLowPriorityLog{"com.tamsor.zepd", "courier"};

std::int64_t storeNow() { return static_cast<std::int64_t>(common::unixToReference(common::nowUnix())); }

platform::push::IncomingMessage lowPriorityMessageOf(const IncomingMessageRecord& r) {
    platform::push::IncomingMessage m;
    m.guid = r.guid;
    m.topic = r.topic;
    if (r.userInfo.dictionary()) m.userInfo = *r.userInfo.dictionary();
    m.token = r.token;
    m.priority = r.priority;
    m.timestamp = common::Date{static_cast<double>(r.date)};
    if (!r.correlationIdentifier.empty()) m.correlationIdentifier = r.correlationIdentifier;
    return m;
}

}  // namespace

void ZEPCourier::processLowPriorityIncomingMessage(platform::push::IncomingMessage message) {
    const std::string topic = message.topic.value_or("");
    kCourierLowPriorityLog.info("%{public}s _processLowPriorityIncomingMessage: asking AppLaunchStats about %{public}s", environment_.name(), topic);
    std::weak_ptr<bool> alive = alive_;
    ZEPAppLaunchStats::sharedInstance().okToPassPushMessageForTopic(
        topic, [this, alive, topic, message = std::move(message)](ZEPALSMessageStatus status) {
            if (alive.expired()) return;
            kCourierLowPriorityLog.info("%{public}s received response from AppLaunchStats for %{public}s", environment_.name(), topic);
            const unsigned mode = processModeWithToken(message.token);
            ZEPTopicManager* manager = topicManager(mode);
            if (mode >= 2 || !manager) {
                kCourierLowPriorityLog.info("%{public}s no topic manager found for message token %{private}@", environment_.name(),
                          message.token ? common::Value(*message.token) : common::Value());
                return;
            }
            if (status > 3) {
                kCourierLowPriorityLog.fault("%{public}s Received unknown message status from AppLaunchStats!", environment_.name());
                notifyForIncomingMessage(message);
            } else if (status == 1) {
                manager->removeFromALSInhibitedTopics(topic);
                notifyForIncomingMessage(message);
            } else if (status == 3) {
                kCourierLowPriorityLog.info("%{public}s told to queue message to topic %{public}s", environment_.name(), topic);
                manager->addToALSInhibitedTopics(topic);
            } else {
                kCourierLowPriorityLog.info("%{public}s told to ignore/drop message to topic %{public}s", environment_.name(), topic);
                manager->addToALSInhibitedTopics(topic);
                const std::string environmentName = environment_.name();
                ZEPMessageStoreWorker::shared().performBlock(
                    [topic, environmentName, tokens = std::vector<common::Bytes>{message.token.value_or(common::Bytes{})}](
                        ZEPMessageStore& store) { (void)store.deleteLowPriorityIncomingMessagesForTopic(topic, environmentName, tokens); });
            }
            schedulePendingWorkUpdate();
        });
}

void ZEPCourier::schedulePendingWorkUpdate() {
    kCourierLowPriorityLog.info("%{public}s _schedulePendingWorkUpdate", environment_.name());
    if (pendingWorkUpdate_) pendingWorkUpdate_.cancel();
    std::weak_ptr<bool> alive = alive_;
    pendingWorkUpdate_ = platform::Timer::start(
        platform::Queue::main(), std::chrono::seconds(2), platform::Repeat::Once,
        [this, alive] {
            if (alive.expired()) return;
            pendingWorkUpdate_ = {};
            updatePendingWork();
        },
        platform::Clock::Continuous);
}

void ZEPCourier::updatePendingWork() {
    const std::string environmentName = environment_.name();
    std::weak_ptr<bool> alive = alive_;
    ZEPMessageStoreWorker::shared().performBlock([this, alive, environmentName, tokens = currentTokens()](ZEPMessageStore& store) {
        auto topics = store.pendingLowPriorityIncomingMessageTopicsForEnvironment(environmentName, tokens);
        if (!topics) return;
        platform::Queue::main().async([this, alive, topics = std::move(*topics)] {
            if (alive.expired()) return;
            std::string listed;
            for (const auto& t : topics) listed += (listed.empty() ? "" : ", ") + t;
            kCourierLowPriorityLog.info("%{public}s updating AppLaunchStats with pending work (%{public}s)", environment_.name(), listed);
            ZEPAppLaunchStats::sharedInstance().setPendingWorkQueue(topics, this);
            for (const auto& t : topics)
                for (auto& manager : topicManagers_)
                    if (manager) manager->addToALSInhibitedTopics(t);
        });
    });
}

void ZEPCourier::pendingWorkCanProcess(const std::string& topic) {
    kCourierLowPriorityLog.info("%{public}s: pendingWorkCanProcess %{public}s", environment_.name(), topic);
    for (auto& manager : topicManagers_)
        if (manager) manager->removeFromALSInhibitedTopics(topic);
    processPendingWorkForTopic(topic);
}

void ZEPCourier::processPendingWorkForTopic(const std::string& topic) {
    const std::string environmentName = environment_.name();
    std::weak_ptr<bool> alive = alive_;
    ZEPMessageStoreWorker::shared().performBlock(
        [this, alive, topic, environmentName, tokens = currentTokens()](ZEPMessageStore& store) {
            auto stored = store.incomingMessagesForTopic(topic, platform::push::kLowPriority, environmentName, tokens);
            if (!stored) return;
            platform::Queue::main().async([this, alive, topic, records = std::move(*stored)] {
                if (alive.expired()) return;
                kCourierLowPriorityLog.info("%{public}s processing %lu incoming low priority messages for %{public}s", environment_.name(),
                          static_cast<unsigned long>(records.size()), topic);
                for (const IncomingMessageRecord& r : records) notifyForIncomingMessage(lowPriorityMessageOf(r));
                schedulePendingWorkUpdate();
            });
        });
}

void ZEPCourier::resourceUpdate(std::uint32_t resourceType, std::uint32_t resourceStatus) {
    if (resourceType != 0) return;
    kCourierLowPriorityLog.info("%{public}s got a resourceUpdate for lowPriorityPushes with status %{public}s", environment_.name(),
              resourceStatus == 0 ? "not available" : "available");
    for (auto& manager : topicManagers_)
        if (manager) manager->setGlobalALSBudgetSaturated(resourceStatus == 0);
}

void ZEPCourier::periodicSignalFired() {
    kCourierLowPriorityLog.info("%{public}s periodicSignalFired", environment_.name());
    const std::string environmentName = environment_.name();
    std::weak_ptr<bool> alive = alive_;
    ZEPMessageStoreWorker::shared().performBlock([this, alive, environmentName, tokens = currentTokens()](ZEPMessageStore& store) {
        (void)store.deleteStaleIncomingLowPriorityMessagesForEnvironment(environmentName, storeNow());
        auto stored = store.incomingMessagesForTopic(std::nullopt, platform::push::kLowPriority, environmentName, tokens);
        if (!stored) return;
        platform::Queue::main().async([this, alive, environmentName, records = std::move(*stored)] {
            if (alive.expired()) return;
            kCourierLowPriorityLog.info("%{public}s examining %lu low priority incoming messages", environment_.name(),
                      static_cast<unsigned long>(records.size()));
            for (const IncomingMessageRecord& r : records) {
                const unsigned mode = processModeWithToken(r.token);
                ZEPTopicManager* manager = topicManager(mode);
                if (mode >= 2 || !manager) {
                    kCourierLowPriorityLog.info("%{public}s no topicManager found for message token %{private}@", environment_.name(),
                              common::Value(r.token));
                    continue;
                }
                if (manager->hasTopicHash(ZEPCopyHashForString(r.topic))) continue;
                kCourierLowPriorityLog.info("%{public}s our filter lacks %{public}s, deleting all low priority messages for this topic.",
                          environment_.name(), r.topic);
                ZEPMessageStoreWorker::shared().performBlock(
                    [topic = r.topic, environmentName, tokens = std::vector<common::Bytes>{r.token}](ZEPMessageStore& store) {
                        (void)store.deleteLowPriorityIncomingMessagesForTopic(topic, environmentName, tokens);
                    });
            }
        });
    });
}

}  // namespace zepd
