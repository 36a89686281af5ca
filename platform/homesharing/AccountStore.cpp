#include "platform/homesharing/AccountStore.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"

namespace platform::homesharing {

std::shared_ptr<AccountStore> AccountStore::defaultStore() {
    std::error_code ec;
    if (!std::filesystem::is_directory(common::fs::hostPath(kFrameworkDirectory), ec)) return nullptr;
    static const auto store = std::make_shared<AccountStore>();
    return store;
}

common::Result<void> AccountStore::clearCaches() {
    const auto caches = common::fs::hostPath(kCacheDirectory);
    std::error_code ec;
    // A link in place of the folder is not followed: its target is not ours to empty.
    const auto status = std::filesystem::symlink_status(caches, ec);
    if (!std::filesystem::is_directory(status)) return {};
    // The folder's own entries: remove() takes a link away without following it.
    for (const auto& entry : std::filesystem::directory_iterator(caches, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
        if (ec) return common::fail(common::Error::posix(ec.value(), "clear " + entry.path().string()));
    }
    if (ec) return common::fail(common::Error::posix(ec.value(), "list " + caches.string()));
    return {};
}

}  // namespace platform::homesharing
