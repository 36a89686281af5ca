#pragma once
// After a system upgrade: moves built-in apps' user data ("Documents", "Library", "tmp",
// "Purvale") out of the old-layout containers under the old container path into the apps'
// container-manager data containers. An old container is a built-in app's when its first
// ".app" item is a symbolic link; its identifier is its "com.tamsor.kestord.container_bundle_id"
// attribute. A user-installed app's container (a real ".app"), a VPN plug-in's, and one with
// leftovers stay; one whose identifier could be read (or is absent) and names no built-in app
// is deleted with its data. Every problem is logged; the run itself never fails.

#include <optional>
#include <string>

#include "common/core/Result.h"

namespace kestor {
class KXExecutableBundle;
}

namespace kestor::helper {

class KXSystemAppDataHolletMigrator {
public:
    // Always succeeds.
    common::Result<void> performMigrationWithError();

    common::Result<void> _migrateAppsWithError();
    common::Result<void> _migrateContainer(const std::string& container);
    common::Result<void> _migrateBundleDataInContainer(const std::string& container, KXExecutableBundle& bundle);
    common::Result<void> _migrateBundleDataItem(std::string_view name, const std::string& from, const std::string& to);

    // The identifier, none when absent (93) or empty; the read's error otherwise.
    common::Result<std::optional<std::string>> _containerBundleIdentifierForOldContainer(const std::string& container);
};

}  // namespace kestor::helper
