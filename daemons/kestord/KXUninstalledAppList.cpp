#include "daemons/kestord/KXUninstalledAppList.h"

#include <sys/stat.h>

#include "common/core/Time.h"
#include "common/fs/FileTree.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"

namespace kestor {

namespace {
constexpr double kSyncingMarkerLifetime = 31536000;
}

KXUninstalledAppList& KXUninstalledAppList::sharedList() {
    static KXUninstalledAppList list;
    return list;
}

KXUninstalledAppList::KXUninstalledAppList()
    : listQueue_(platform::Queue::serial("com.tamsor.Kestor.UninstalledAppListQueue")),
      list_(KXGlobalConfiguration::sharedInstance().dataDirectory() + "/UninstalledApplications.plist",
            common::plist::Format::Xml, "Failed to write uninstalled list") {}

bool KXUninstalledAppList::syncingMarkerIsRecent() {
    auto status = common::fs::linkStatus(KXGlobalConfiguration::sharedInstance().mobilePath() + "Library/ApplicationSync");
    if (!status) return false;
    const double modified = static_cast<double>(status->st_mtim.tv_sec) + status->st_mtim.tv_nsec / 1e9;
    return modified > common::nowUnix() - kSyncingMarkerLifetime;
}

void KXUninstalledAppList::addIdentifier(const std::string& identifier) {
    if (!syncingMarkerIsRecent()) return;
    listQueue_.sync([&] {
        common::Dictionary map = list_.map();
        map[identifier] = common::Value(common::now());
        list_.set(std::move(map));
    });
}

void KXUninstalledAppList::removeIdentifiers(const std::vector<std::string>& identifiers) {
    listQueue_.sync([&] {
        common::Dictionary map = list_.map();
        for (const std::string& identifier : identifiers) map.erase(identifier);
        list_.set(std::move(map));
    });
}

common::Dictionary KXUninstalledAppList::uninstalledDictionary() {
    return listQueue_.syncValue([&] { return list_.map(); });
}

void KXUninstalledAppList::preflightUninstalledMap() {
    if (syncingMarkerIsRecent()) return;
    listQueue_.sync([&] { list_.removeFile(); });
}

}  // namespace kestor
