#pragma once
// The framework's user notifications: an alert of up to three buttons shown through the alert
// daemon under an identifier, answered with the button pressed (0 default, 1 alternate,
// 2 other) or 3 when it was cancelled; and cancelling every notification of an identifier.

#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "platform/dispatch/Queue.h"

namespace platform::profiles {

inline constexpr std::int64_t kUserNotificationResponseCancelled = 3;
// The alert daemon could not show or keep the notification.
inline constexpr std::int64_t kUserNotificationResponseFailed = -1;

struct UserNotification {
    std::string identifier;
    std::string title;
    std::string message;
    std::string defaultButtonText;
    std::optional<std::string> alternateButtonText;
    std::optional<std::string> otherButtonText;
    bool displayOnLockScreen = false;
    bool displayInAppWhitelistModes = false;
    double dismissAfterTimeInterval = 0;  // seconds; 0 stays up until answered
};

class UserNotificationManager {
public:
    static UserNotificationManager& shared();

    // `completion` gets the response once, on `queue`.
    void displayUserNotification(const UserNotification& notification, Queue queue, common::OnceCallback<void(std::int64_t)> completion);
    // Withdraws every shown notification of `identifier`; `completion` runs on `queue` once each
    // has been taken down (at once when there is none).
    void cancelNotificationsWithIdentifier(const std::string& identifier, Queue queue, common::OnceCallback<void()> completion);

private:
    UserNotificationManager() = default;
    struct State;
    State& state();
};

}  // namespace platform::profiles
