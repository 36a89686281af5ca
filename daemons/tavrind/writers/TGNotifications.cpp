/*
 * Posts notifications by name and logs a failure, since the callers get no result.
 */
#include "daemons/tavrind/writers/TGNotifications.h"

#include "platform/notify/Notify.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

void sendNotification(std::string_view name) {
    if (auto posted = platform::notify::post(name); !posted)
        platform::profiles::kGeneralLog.error("Could not post %{public}s: %@", std::string(name), posted.error());
}

void sendNotificationWithSender(std::string_view name, pid_t sender) {
    // The state is set before the post so that an observer woken by it can read the sender; a
    // failure here does not stop the post.
    if (auto set = platform::notify::setState(name, static_cast<std::uint64_t>(sender)); !set)
        platform::profiles::kGeneralLog.error("Could not set the state of %{public}s: %@", std::string(name), set.error());
    sendNotification(name);
}

}  // namespace tavrind
