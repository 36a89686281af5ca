/*
 * Turns store identifiers and device UUIDs into folder paths under the daemon's home, and opens or
 * lists those folders.
 */
#include "daemons/tiklotimekitd/YTKDStoreFolders.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

const platform::Queue& storeCreationQueue() {
    // A function-local static is built once, on the first call, even when threads race for it, so
    // callers share the same serial queue.
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.ytkd.collectionstorecreation");
    return queue;
}

std::string homeFolderPath(std::string_view folder) { return std::string(platform::clockface::kHomeDirectory) + "/" + std::string(folder); }

std::optional<common::fs::Directory> openHomeFolder(std::string_view folder) {
    // Only the path to open is mapped by hostPath; the log below shows the device path. Failing to
    // open gives none, whereas failing to read or set the protection class does not keep the
    // folder from being returned.
    auto root = common::fs::Directory::open(common::fs::hostPath(homeFolderPath(folder)), common::fs::Directory::Create::Yes);
    if (!root) {
        platform::clockface::logFor(platform::clockface::LogDomain::StoreFiles)
            .error("cannot open %{public}s: %@", homeFolderPath(folder), root.error());
        return std::nullopt;
    }
    // The stores stay usable while the device is locked.
    if (auto protection = common::fs::protectionClass(root->fd()); protection && !*protection)
        (void)common::fs::setProtectionClass(root->fd(), common::fs::ProtectionClass::None);
    return std::move(*root);
}

std::optional<std::string> storeRelativePath(const std::string& collectionIdentifier, const std::optional<common::Uuid>& deviceUUID) {
    // An identifier such as "a/b" would reach into another folder level, so it is turned down
    // before any path is put together.
    if (!common::fs::isSinglePathComponent(collectionIdentifier)) return std::nullopt;
    if (!deviceUUID) return std::string(kGlobalStoresFolder) + "/" + collectionIdentifier;
    return std::string(kPerDeviceStoresFolder) + "/" + deviceUUID->string() + "/" + collectionIdentifier;
}

std::vector<common::Uuid> deviceFoldersIn(const common::fs::Directory& root) {
    std::vector<common::Uuid> devices;
    auto names = root.list(kPerDeviceStoresFolder);
    // A failed listing counts as no devices and is not logged.
    if (!names) return devices;
    for (const std::string& name : *names)
        // Folders are named by the upper-case form; another spelling would name another folder.
        if (auto uuid = common::Uuid::parse(name); uuid && uuid->string() == name) devices.push_back(*uuid);
    return devices;
}

}  // namespace tiklotimekitd
