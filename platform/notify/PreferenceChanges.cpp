/*
 * Carries preference changes between processes as notifications: a hook installed in common::prefs
 * posts a name built from the domain, and a relay registered for the same name passes each arrival
 * to this process's change observers.
 */
#include "platform/notify/PreferenceChanges.h"

#include "common/log/Log.h"
#include "common/prefs/ChangeHooks.h"

namespace platform::notify {

namespace {
const common::Log kLog{"com.tamsor.platform.notify", "preferences"};

void postChange(std::string_view domain) {
    if (auto posted = post(preferenceChangeNotificationName(domain)); !posted)
        kLog.error("could not announce the change of %{public}s: %@", std::string(domain), posted.error());
}
}  // namespace

std::string preferenceChangeNotificationName(std::string_view domain) {
    return "com.tamsor.platform.preferences-changed." + std::string(domain);
}

void publishPreferenceChanges() { common::prefs::setChangePublisher(&postChange); }

common::Result<Registration> relayPreferenceChanges(std::string_view domain) {
    static const Queue relay = Queue::serial("com.tamsor.platform.notify.preferences");
    // The handler keeps its own copy of the domain, since the caller's view may be gone when it
    // runs.
    return registerHandler(preferenceChangeNotificationName(domain), relay,
                           [domain = std::string(domain)] { common::prefs::notifyChangeObservers(domain); },
                           OwnPosts::Skip);
}

}  // namespace platform::notify
