/*
 * Hands a store folder and its files to the mobile user when the process runs as root, and does
 * nothing otherwise.
 */
#include "platform/contacts/StoreFiles.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/Users.h"

namespace platform::contacts {

void giveStoreFilesToMobile(const std::string& folder, const std::vector<std::string>& files, const common::Log& log) {
    auto me = common::fs::currentUser();
    auto mobile = common::fs::userNamed("mobile");
    if (!me || me->uid != common::fs::kRootUid || !mobile) return;
    std::vector<std::string> items{folder};
    items.insert(items.end(), files.begin(), files.end());
    for (const std::string& item : items) {
        std::error_code ec;
        // Callers may list files that have not been made yet.
        if (!std::filesystem::exists(common::fs::hostPath(item), ec)) continue;
        // One failure is logged and the remaining items still get their turn.
        if (auto owned = common::fs::setOwnerOfItem(item, mobile->uid, mobile->gid); !owned)
            log.error("cannot give %{public}s to mobile: %@", item, owned.error());
    }
}

}  // namespace platform::contacts
