#pragma once
// The states of built-in apps that are not in their factory condition: bundle identifier ->
// state (1 installed in a bundle container, 2 uninstalled, 3-5 placeholders of demoted apps;
// 0 is never stored). Kept in "SystemAppInstallState.plist" of the backed-up state directory,
// which exists only while the map has an entry; after a restore a client may put the backed-up
// copy ("BackupSystemAppInstallState.plist", never written here) back in force.
//
// Every read and change runs synchronously on "com.tamsor.Kestor.SystemAppStateQueue"; callers
// get copies. Never call these from that queue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "daemons/kestord/KXStateMapFile.h"
#include "platform/dispatch/Queue.h"

namespace kestor {

class KXSystemAppState {
public:
    static KXSystemAppState& sharedList();
    KXSystemAppState();

    // A copy of the map; with `restore` the backup replaces it first (none when there is none).
    std::optional<common::Dictionary> systemAppStateDictionaryRestoringBackedUpState(bool restore);
    void addIdentifier(const std::string& identifier, std::int32_t state);
    void removeIdentifiers(const std::vector<std::string>& identifiers);

private:
    platform::Queue appStateQueue_;
    KXStateMapFile list_;
};

}  // namespace kestor
