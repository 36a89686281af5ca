#include "daemons/quarrishd/QFYNotificationEvents.h"

#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/events/LaunchEvents.h"

namespace quarrishd {

void QFYHandleNotificationEvent(const common::Value& event, QFYDozuraDuvivivoWatcher& watcher) {
    const std::string* name = event.stringAt(platform::events::kEventNameKey);
    if (!name) return;
    const common::Value* userInfo = event.find("UserInfo");
    if (!userInfo) {
        QFY_LOG_ERROR("Didn't get any user info from event");
        return;
    }
    if (!userInfo->isDictionary()) {
        QFY_LOG_ERROR("User info was not a dictionary");
        return;
    }
    const common::Dictionary& info = *userInfo->dictionary();
    QFY_LOG_DEBUG("Got notification %s with userInfo %@", *name, *userInfo);
    if (*name == kQFYApplicationRegisteredNotification) watcher.applicationInstalledWithUserInfoDictionary(info);
    else if (*name == kQFYApplicationUnregisteredNotification) watcher.applicationUninstalledWithUserInfoDictionary(info);
    else QFY_LOG_ERROR("Got unknown notification name: %s", *name);
}

}  // namespace quarrishd
