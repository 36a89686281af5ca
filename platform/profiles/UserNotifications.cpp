#include "platform/profiles/UserNotifications.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/alerts/AlertRequest.h"
#include "platform/dispatch/Group.h"

namespace platform::profiles {

namespace {

std::int64_t responseOf(const common::Result<alerts::AlertResponse>& answer) {
    if (answer) return static_cast<std::int64_t>(answer->button);
    return answer.error().code() == static_cast<std::int64_t>(common::PlatformError::Cancelled) ? kUserNotificationResponseCancelled
                                                                                                 : kUserNotificationResponseFailed;
}

}  // namespace

struct UserNotificationManager::State {
    struct Shown {
        std::string identifier;
        std::optional<alerts::AlertRequest> request;  // none until the alert daemon holds it
        std::vector<Group> waiting;                    // cancellations waiting for it to go
    };
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, Shown> shown;
};

UserNotificationManager& UserNotificationManager::shared() {
    static UserNotificationManager* const manager = new UserNotificationManager;
    return *manager;
}

UserNotificationManager::State& UserNotificationManager::state() {
    static State* const s = new State;
    return *s;
}

void UserNotificationManager::displayUserNotification(const UserNotification& notification, Queue queue,
                                                      common::OnceCallback<void(std::int64_t)> completion) {
    alerts::Alert alert;
    alert.header = notification.title;
    alert.message = notification.message;
    alert.defaultButton = notification.defaultButtonText;
    alert.alternateButton = notification.alternateButtonText;
    alert.otherButton = notification.otherButtonText;
    alert.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(notification.dismissAfterTimeInterval * 1000));
    alert.options = {{"DisplayOnLockScreen", notification.displayOnLockScreen}, {"DisplayInAppWhitelistModes", notification.displayInAppWhitelistModes}};

    State& s = state();
    std::uint64_t key;
    {
        std::lock_guard lock(s.mutex);
        key = s.next++;
        s.shown.emplace(key, State::Shown{notification.identifier, std::nullopt, {}});
    }
    auto done = [&s, key, queue, completion = std::move(completion)](common::Result<alerts::AlertResponse> answer) mutable {
        std::vector<Group> waiting;
        {
            std::lock_guard lock(s.mutex);
            if (auto it = s.shown.find(key); it != s.shown.end()) {
                waiting = std::move(it->second.waiting);
                s.shown.erase(it);
            }
        }
        const std::int64_t response = responseOf(answer);
        queue.async([completion = std::move(completion), response]() mutable { std::move(completion)(response); });
        for (const Group& group : waiting) group.leave();
    };
    auto request = alerts::show(alert, Queue::global(), std::move(done));
    if (!request) return;  // the completion ran with the failure
    std::lock_guard lock(s.mutex);
    if (auto it = s.shown.find(key); it != s.shown.end()) it->second.request = *request;
}

void UserNotificationManager::cancelNotificationsWithIdentifier(const std::string& identifier, Queue queue, common::OnceCallback<void()> completion) {
    State& s = state();
    Group group;
    std::vector<alerts::AlertRequest> cancelling;
    {
        std::lock_guard lock(s.mutex);
        for (auto& [key, shown] : s.shown) {
            if (shown.identifier != identifier || !shown.request) continue;
            group.enter();
            shown.waiting.push_back(group);
            cancelling.push_back(*shown.request);
        }
    }
    for (const alerts::AlertRequest& request : cancelling) request.cancel();
    group.notify(queue, [completion = std::move(completion)]() mutable { std::move(completion)(); });
}

}  // namespace platform::profiles
