#include "daemons/tiklotimekitd/YTKDClientResources.h"

#include <fcntl.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "platform/ipc/FileDescriptor.h"

namespace tiklotimekitd {

namespace {

common::Error refused(std::string why) { return common::Error(common::PlatformError::NotEntitled, std::move(why)); }

// The canonical device path ("/var" spelled "/private/var", ".." folded).
std::optional<std::string> canonical(const std::string& devicePath) { return common::fs::devicePathOf(common::fs::hostPath(devicePath)); }

bool beneath(const std::string& path, const std::string& root) {
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

common::Result<ResourceFolder> resourceFolderAtClientPath(const platform::ipc::Peer& peer, const std::string& devicePath) {
    if (devicePath.empty() || devicePath.front() != '/') return common::fail(refused("a resource directory must be an absolute path"));
    auto user = common::fs::userWithId(peer.uid());
    if (!user) return common::fail(refused("the client's user is unknown"));
    auto path = canonical(devicePath);
    auto temporary = canonical(common::fs::temporaryDirectoryOf(*user));
    auto caches = canonical(common::fs::cachesDirectoryOf(*user));
    if (!path || !((temporary && beneath(*path, *temporary)) || (caches && beneath(*path, *caches))))
        return common::fail(refused(devicePath + " is not beneath the client's temporary or cache folder"));
    TRY_ASSIGN(common::UniqueFd folder,
               common::fs::openBeneath(*path, O_RDONLY | O_DIRECTORY, 0, common::fs::Confinement::InRootNoLinks));
    // What was opened is what was named: no link on the way, and still beneath the roots.
    TRY_ASSIGN(std::string opened, common::fs::devicePathOf(folder.borrow()));
    if (opened != *path) return common::fail(refused(devicePath + " is reached through a link"));
    return std::make_shared<const common::UniqueFd>(std::move(folder));
}

common::Result<ResourceFolder> resourceFolderFromClient(const platform::ipc::Peer& peer, const common::Value& argument) {
    if (argument.isNull()) return ResourceFolder();
    if (const auto* descriptor = platform::ipc::fileDescriptorIn(argument)) {
        TRY_ASSIGN(common::UniqueFd copy, descriptor->duplicate());
        // Only a folder will do.
        TRY_ASSIGN(common::fs::Directory folder, common::fs::Directory::adopt(std::move(copy)));
        return std::make_shared<const common::UniqueFd>(std::move(folder).release());
    }
    if (const std::string* path = argument.string()) return resourceFolderAtClientPath(peer, *path);
    return common::fail(refused("a resource directory is a folder's descriptor or a path"));
}

}  // namespace tiklotimekitd
