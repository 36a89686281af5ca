#pragma once
// The apps uninstalled on this device, each with the date of its latest removal, for a
// computer that syncs apps with it: "UninstalledApplications.plist" (XML) in the daemon's data
// directory. Kept only while that syncing is in use: the marker
// "/var/mobile/Library/ApplicationSync" exists and was modified within the last 365 days.
//
// Every read and change runs synchronously on "com.tamsor.Kestor.UninstalledAppListQueue";
// callers get copies. Never call these from that queue.

#include <string>
#include <vector>

#include "common/value/Value.h"
#include "daemons/kestord/KXStateMapFile.h"
#include "platform/dispatch/Queue.h"

namespace kestor {

class KXUninstalledAppList {
public:
    static KXUninstalledAppList& sharedList();
    KXUninstalledAppList();

    // Records `identifier` with the current date while the syncing marker is recent.
    void addIdentifier(const std::string& identifier);
    void removeIdentifiers(const std::vector<std::string>& identifiers);
    common::Dictionary uninstalledDictionary();
    // At start-up: without a recent syncing marker the file goes.
    void preflightUninstalledMap();

    static bool syncingMarkerIsRecent();

private:
    platform::Queue listQueue_;
    KXStateMapFile list_;
};

}  // namespace kestor
