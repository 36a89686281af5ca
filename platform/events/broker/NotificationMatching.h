#pragma once
// The notification-matching stream, served by the launcher: a subscription
// {"Notification": name} fires, with {"Notification": name}, each time that system
// notification is posted. The event and notification brokers must share one queue, on which
// this lives; both outlive it.

#include <map>

#include "platform/events/broker/EventStreamBroker.h"
#include "platform/notify/broker/NotificationBroker.h"

namespace platform::events {

class NotificationMatching final : public BuiltInPublisher {
public:
    NotificationMatching(EventStreamBroker& events, notify::NotificationBroker& notifications);
    ~NotificationMatching() override;

    void subscriptionAdded(std::uint64_t token, const std::string& job, const std::string& name,
                           const common::Value& descriptor) override;
    void subscriptionRemoved(std::uint64_t token) override;

private:
    EventStreamBroker& events_;
    notify::NotificationBroker& notifications_;
    std::map<std::uint64_t, notify::NotificationBroker::ObserverId> observers_;
};

}  // namespace platform::events
