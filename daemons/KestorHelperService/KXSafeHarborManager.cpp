#include "daemons/KestorHelperService/KXSafeHarborManager.h"

#include <memory>

#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXUtilities.h"

namespace kestor::helper {

namespace {

using common::Result;

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

KXSafeHarborManager& KXSafeHarborManager::defaultManager() {
    static KXSafeHarborManager manager;
    return manager;
}

Result<void> KXSafeHarborManager::fromKXH_createSafeHarborWithIdentifier(const std::string& identifier, std::int32_t type,
                                                                         const std::string& source) {
    const KXFileManager& files = KXFileManager::defaultManager();
    const long shownType = type;
    if (!KXSafeHarborsSupportedForType(type))
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 25, nullptr, nullptr,
                                            "Safe harbors are not supported for container type %ld", shownType));
    const std::string infoPath = source + "/Info/Info.plist";
    auto info = KX_dictionaryWithContentsOfURL(infoPath);
    if (!info)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 31, nullptr, nullptr, "Could not load safe harbor Info.plist at path %@",
                                            infoPath));
    bool created = false;
    auto container = KXContainer::containerWithIdentifier<KXDataContainer>(identifier, static_cast<std::uint64_t>(type), true, &created);
    if (!container)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &container.error(), nullptr,
                                            "Failed to create container with identifier %@ of type %ld: %@", identifier, shownType,
                                            container.error()));
    if (!created)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 32, nullptr, nullptr,
                                            "Safe harbor already exists with identifier %@ for type %ld", identifier, shownType));

    // From here on a failure takes the new container away again.
    const std::shared_ptr<KXDataContainer> harbor = *container;
    const auto discard = [&](common::Error error) -> Result<void> {
        harbor->container().destroyContainer([identifier, shownType](Result<void> destroyed) {
            if (!destroyed)
                KX_LOG(kKXLogError,
                       "Failed to destroy safe harbor container from failed register operation for identifier %@ container type %ld : %@",
                       identifier, shownType, destroyed.error());
        });
        return common::fail(std::move(error));
    };
    const std::string url = harbor->containerURL();
    if (url.empty())
        return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, nullptr, nullptr,
                                       "Failed to get URL for new safe harbor container with identifier %@ type %ld: %@", identifier,
                                       shownType, "(null)"));
    if (auto marked = harbor->container().setInfoValue(common::Value(*info), std::string(kKXSafeHarborInfoKey)); !marked)
        return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &marked.error(), nullptr,
                                       "Failed to set safe harbor attribute on new safe harbor container with identifier %@ type %ld: %@",
                                       identifier, shownType, marked.error()));
    const std::string content = source + "/Container";
    auto items = files.urlsForItemsInDirectoryAtURL(content, Symlinks::Ignore);
    if (!items)
        return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &items.error(), nullptr,
                                       "Failed to get URLs for items in safe harbor's container directory at %@ : %@", content,
                                       items.error()));
    for (const std::string& item : *items) {
        const std::string destination = url + "/" + nameOf(item);
        if (auto removed = files.removeItemAtURL(destination); !removed)
            KX_LOG(kKXLogError, "Failed to remove destination of safe harbor install %@ : %@", destination, removed.error());
        if (auto moved = files.moveItemIfExistsAtURL(item, destination); !moved)
            return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &moved.error(), nullptr, "Failed to move %@ to %@ : %@", item,
                                           destination, moved.error()));
    }
    if (auto structured = harbor->container().recreateDefaultStructure(); !structured)
        return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &structured.error(), nullptr,
                                       "Failed to recreate default container structure for container with identifier %@ type %ld: %@",
                                       identifier, shownType, structured.error()));
    if (auto live = harbor->makeContainerLiveWithError(); !live)
        return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &live.error(), nullptr,
                                       "Failed to make safe harbor active for container with identifier %@ type %ld: %@", identifier,
                                       shownType, live.error()));
    if (auto removed = files.removeItemAtURL(source); !removed) KX_LOG(kKXLogError, "Failed to remove safe harbor directory at %@", source);
    return {};
}

}  // namespace kestor::helper
