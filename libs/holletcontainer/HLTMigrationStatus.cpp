#include "libs/holletcontainer/HLTMigrationStatus.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"

namespace hollet {

std::optional<HLTMigrationStatus> HLTMigrationStatus::initForSystemMigration() {
    const std::string path = HLTGlobalConfiguration::sharedInstance().libraryDirectory() + "/" + kMigrationStatusFileName;
    const auto host = common::fs::hostPath(path);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 && errno == ENOENT) return HLTMigrationStatus(common::Dictionary{});

    common::Result<common::Value> read = common::plist::readFile(host);
    if (read && !read->dictionary())
        read = common::fail(common::PlatformError::Malformed, "the migration status is not a dictionary");
    if (!read) {
        kContainerLibraryLog.error("Failed to read migration status file at %{public}s : %@", path, read.error());
        kContainerLibraryLog.error("Error reading system migration file from disk.  This is bad");
        return std::nullopt;
    }
    return HLTMigrationStatus(std::move(*read->dictionary()));
}

}  // namespace hollet
