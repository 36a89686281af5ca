#pragma once
// The preferences sync daemon's XPC interface, shared by the daemon and the manager: the
// selectors and their arguments. Keys travel as a keyed archive of a set of strings.

#include <set>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/ProxyInterface.h"

namespace prefsync {

inline constexpr std::string_view kSynchronizeSelector = "synchronizeUserDefaultsDomain:keys:container:appGroupContainer:cloudEnabled:";
inline constexpr std::string_view kBackupDomainSelector = "backupUserDefaultsDomain:keys:container:";
inline constexpr std::string_view kBackupFileSelector = "backupFileAtPath:withCompletionHandler:";

const platform::ipc::ProxyInterface& braskServerProtocol();

// The archive a key set travels as, and back (the interface admits only sets of strings).
common::Value archiveKeySet(const std::set<std::string>& keys);
common::Result<std::set<std::string>> unarchiveKeySet(const common::Value& archive);

}  // namespace prefsync
