#include "daemons/tavrind/tavrind/TGProfileStore.h"

#include <fcntl.h>


#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/device/Device.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;

common::Result<void> ensureDirectory(const char* devicePath) {
    TRY(common::fs::makePath(devicePath, 0755));
    // The folder itself, never a planted link: root's, 0755.
    TRY_ASSIGN(auto folder, common::fs::openBeneath(devicePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, common::fs::Confinement::InRootNoLinks));
    TRY(common::fs::setOwnerOf(folder.borrow(), 0, 0));
    return common::fs::setModeOf(folder.borrow(), 0755);
}

common::Dictionary systemMetadata() {
    auto value = common::plist::readFile(common::fs::hostPath(profiles::kSystemMetadataFilePath));
    return value && value->dictionary() ? *value->dictionary() : common::Dictionary{};
}

}  // namespace

void ensureStoreDirectories() {
    for (const char* folder : {profiles::kSystemProfileStorageDirectory, profiles::kSystemPublicInfoDirectory, profiles::kUserProfileStorageDirectory})
        if (auto made = ensureDirectory(folder); !made) profiles::kServiceLog.error("Could not make %{public}s: %@", folder, made.error());
}

std::string runningBuild() {
    auto version = platform::device::Device::shared().property("SystemVersion");
    const std::string* build = version ? version->stringAt("ProductBuildVersion") : nullptr;
    return build ? *build : std::string("(unknown)");
}

bool hasMigrated(const std::string& build) {
    const common::Dictionary metadata = systemMetadata();
    auto it = metadata.find(profiles::kMetaLastMigratedBuildKey);
    return it != metadata.end() && it->second.string() && *it->second.string() == build;
}

}  // namespace tavrind
