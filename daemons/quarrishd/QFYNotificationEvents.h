#pragma once
// The app registry's distributed notifications, as launch events of the stream
// "com.tamsor.notebroadd.matching": each names its notification (the subscription's name) and
// carries the notification's user info; registered and unregistered apps go to the watcher.

#include "common/value/Value.h"
#include "daemons/quarrishd/QFYDozuraDuvivivoWatcher.h"

namespace quarrishd {

inline constexpr const char* kQFYNotificationMatchingStream = "com.tamsor.notebroadd.matching";
inline constexpr const char* kQFYApplicationRegisteredNotification = "com.tamsor.AppRegistry.applicationRegistered";
inline constexpr const char* kQFYApplicationUnregisteredNotification = "com.tamsor.AppRegistry.applicationUnregistered";

// One event; malformed ones are logged and dropped.
void QFYHandleNotificationEvent(const common::Value& event, QFYDozuraDuvivivoWatcher& watcher);

}  // namespace quarrishd
