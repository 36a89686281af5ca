#include "platform/events/broker/NotificationMatching.h"

#include "common/log/Log.h"
#include "platform/events/LaunchEvents.h"

namespace platform::events {

namespace {
const common::Log kNotificationMatchingLog{"com.tamsor.platform.events", "notification-matching"};
}

NotificationMatching::NotificationMatching(EventStreamBroker& events, notify::NotificationBroker& notifications)
    : events_(events), notifications_(notifications) {
    events_.addBuiltInPublisher(std::string(kNotificationMatchingStream), *this);
}

NotificationMatching::~NotificationMatching() {
    for (const auto& [token, id] : observers_) notifications_.unobserve(id);
}

void NotificationMatching::subscriptionAdded(std::uint64_t token, const std::string& job, const std::string& name,
                                             const common::Value& descriptor) {
    const std::string* notification = descriptor.stringAt(kNotificationKey);
    if (!notification) {
        // Kept, like any subscription, but it never fires.
        kNotificationMatchingLog.error("%{public}s: event %{public}s names no notification", job, name);
        return;
    }
    // Observers run on the shared queue while both brokers live, so `this` is safe there.
    observers_[token] = notifications_.observe(*notification, [this, token, notification = *notification] {
        events_.fire(token, common::Value(common::Dictionary{{std::string(kNotificationKey), notification}}));
    });
}

void NotificationMatching::subscriptionRemoved(std::uint64_t token) {
    auto it = observers_.find(token);
    if (it == observers_.end()) return;
    notifications_.unobserve(it->second);
    observers_.erase(it);
}

}  // namespace platform::events
