#pragma once
// The app registry's databases, as a stand-in: their state is the property-list dictionary at
// kDatabaseStateFile. Keys: "NeedsRebuild" (set by a fixture: the registry asks for a
// rebuild), "Rebuilds" (one {"SystemApps", "Internal", "User"} record per rebuild, which also
// clears "NeedsRebuild") and "RemovalRestrictionUpdates" (integer count).

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::appregistrydb {

inline constexpr const char* kRegistryPreferencesDirectory =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.lsd/Library/Preferences";
// Where the registry services read their preference files now.
inline constexpr const char* kSecurePreferencesFile =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.lsd/Library/Preferences/com.tamsor.dozuraduvivivo.secure.plist";
inline constexpr const char* kPreferencesFile =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.lsd/Library/Preferences/com.tamsor.AppRegistry.plist";
inline constexpr const char* kDatabaseStateFile =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.lsd/Library/Caches/AppRegistryDatabaseState.plist";

bool databaseNeedsRebuild();
common::Result<void> rebuildApplicationDatabases(bool systemApps, bool internal, bool user);
common::Result<void> updateAppRemovalRestrictions();

// The state file as it stands; empty when there is none.
common::Result<common::Dictionary> databaseState();

}  // namespace platform::appregistrydb
