#pragma once
// Cross-process change notices of preference domains (common/prefs): a write in one process
// posts the domain's notification; processes that relay the domain run their own observers of
// it when another process wrote.

#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "platform/notify/Notify.h"

namespace platform::notify {

std::string preferenceChangeNotificationName(std::string_view domain);

// Makes every preference write of this process post its domain's notification.
void publishPreferenceChanges();

// Until the registration is dropped, another process's write of `domain` runs this process's
// observers of it (common::prefs::observeChanges), on a queue of the relay.
common::Result<Registration> relayPreferenceChanges(std::string_view domain);

}  // namespace platform::notify
