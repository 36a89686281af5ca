#pragma once
// Posting the framework's change notifications; a failed post is logged.

#include <sys/types.h>

#include <string_view>

#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

using platform::profiles::kAllowPasscodeModificationChangedNotification;
using platform::profiles::kClientTruthChangedNotification;
using platform::profiles::kKeyboardSettingsChangedNotification;
using platform::profiles::kNagUIMetaFilePath;
using platform::profiles::kNewsSettingsChangedNotification;
using platform::profiles::kRemovedSystemAppsChangedNotification;
using platform::profiles::kSettingsChangedNotification;
using platform::profiles::kWebContentFilterChangedNotification;
using platform::profiles::kWebContentFilterTypeChangedNotification;
using platform::profiles::kWebContentFilterUIActiveChangedNotification;

void sendNotification(std::string_view name);
// The notification's state names the sender process first.
void sendNotificationWithSender(std::string_view name, pid_t sender);

}  // namespace tavrind
