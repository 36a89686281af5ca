/*
 * Builds a safe harbor: creates a data container for the identifier, moves the source's items into
 * it, makes it live and then deletes the source. The type and the source's info are checked first;
 * once the container is newly made, a failure goes through one lambda that hands it back for
 * destruction. Reads, moves and deletions in the source go through descriptors opened earlier,
 * while its path serves for messages. The order matters, as the source may only go once the
 * container is live.
 */
#include "daemons/KestorHelperService/KXSafeHarborManager.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <vector>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXUtilities.h"
#include "platform/procinfo/TestPoint.h"

namespace kestor::helper {

namespace {

using common::Result;

// The dictionary of the source's "Info/Info.plist", read beneath the checked source.
std::optional<common::Dictionary> harborInfo(const KXSafeHarborSource& source) {
    // An empty source means nothing was there to open; unreadable or unparsable data gives the
    // same empty result, which the caller reports as error 31.
    if (!source.source) return std::nullopt;
    auto info = source.source.readFile("Info/Info.plist").and_then([](const common::Bytes& bytes) { return KX_dictionaryWithData(bytes); });
    return info ? std::optional(std::move(*info)) : std::nullopt;
}

// The top-level items of the source's "Container" that are no links, in the folder's order.
Result<std::vector<std::string>> containerItems(const KXSafeHarborSource& source) {
    const std::string content = source.path + "/Container";
    if (!source.container) return common::fail(KX_POSIX_ERROR(common::device_errno::kNoEntry, "%@ is missing", content));
    std::vector<std::string> names;
    auto listed = common::fs::forEachEntryStatus(source.container.fd(), [&](const common::fs::EntryStatus& e) {
        // An entry whose status could not be read is kept: the move will show whether it can be
        // taken, and a link is caught again after it.
        if (!e.error && S_ISLNK(e.status.st_mode)) KX_LOG(kKXLogDebug, "Ignoring symlink at %@/%@", content, std::string(e.name));
        else names.emplace_back(e.name);
    });
    if (!listed) {
        const int error = static_cast<int>(listed.error().code());
        return common::fail(KX_POSIX_ERROR(error, "_IterateDirectory for %s returned %s", content, common::deviceErrnoString(error)));
    }
    return names;
}

// The source goes as it was checked: its entries through its descriptor, then its entry in the
// folder only while that is still the same directory (and, being emptied, nothing more).
void removeSource(const KXSafeHarborSource& source) {
    auto names = source.source.list();
    bool removed = names.has_value();
    // The removal stands before the &&, so the remaining entries are still tried after one has
    // failed. With results yes, no, yes the final value is no, and the folder entry stays.
    for (const std::string& name : names ? *names : std::vector<std::string>{}) removed = source.source.remove(name).has_value() && removed;
    if (removed) {
        auto checked = common::fs::statusOf(source.source.fd());
        // Device and inode numbers together identify a directory. If the name now leads to another
        // one, say inode 90 where the open descriptor shows 70, it is left alone and the failure
        // is logged.
        auto there = common::fs::linkStatusAt(source.folder.fd(), source.name);
        removed = checked && there && checked->st_dev == there->st_dev && checked->st_ino == there->st_ino &&
                  common::fs::removeDirectoryAt(source.folder.fd(), source.name);
    }
    if (!removed) KX_LOG(kKXLogError, "Failed to remove safe harbor directory at %@", source.path);
}

}  // namespace

KXSafeHarborManager& KXSafeHarborManager::defaultManager() {
    static KXSafeHarborManager manager;
    return manager;
}

Result<void> KXSafeHarborManager::fromKXH_createSafeHarborWithIdentifier(const std::string& identifier, std::int32_t type,
                                                                         const KXSafeHarborSource& source) {
    const long shownType = type;
    if (!KXSafeHarborsSupportedForType(type))
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 25, nullptr, nullptr,
                                            "Safe harbors are not supported for container type %ld", shownType));
    const std::string infoPath = source.path + "/Info/Info.plist";
    // Read before the container is made, so a source without usable info leaves nothing to undo.
    const auto info = harborInfo(source);
    if (!info)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 31, nullptr, nullptr, "Could not load safe harbor Info.plist at path %@",
                                            infoPath));
    bool created = false;
    auto container = KXContainer::containerWithIdentifier<KXDataContainer>(identifier, static_cast<std::uint64_t>(type), true, &created);
    if (!container)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &container.error(), nullptr,
                                            "Failed to create container with identifier %@ of type %ld: %@", identifier, shownType,
                                            container.error()));
    // A container that was already there is not this call's to destroy, so this return stays ahead
    // of the discard step.
    if (!created)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 32, nullptr, nullptr,
                                            "Safe harbor already exists with identifier %@ for type %ld", identifier, shownType));

    // From here on a failure takes the new container away again.
    const std::shared_ptr<KXDataContainer> harbor = *container;
    const auto discard = [&](common::Error error) -> Result<void> {
        // The callback copies the identifier and type because it may run after this function has
        // returned. A failed destruction is only logged, and the original error is what the caller
        // gets.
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
    // The info is stored before the items move, so a failure here discards the container while the
    // source is still whole.
    if (auto marked = harbor->container().setInfoValue(common::Value(*info), std::string(kKXSafeHarborInfoKey)); !marked)
        return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &marked.error(), nullptr,
                                       "Failed to set safe harbor attribute on new safe harbor container with identifier %@ type %ld: %@",
                                       identifier, shownType, marked.error()));
    // Held open for the whole move: removals, renames and link checks name entries relative to
    // this descriptor and do not walk the container's path again.
    auto harborFolder = common::fs::Directory::open(common::fs::hostPath(url));
    if (!harborFolder)
        return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &harborFolder.error(), nullptr,
                                       "Failed to get URL for new safe harbor container with identifier %@ type %ld: %@", identifier,
                                       shownType, harborFolder.error()));
    auto items = containerItems(source);
    if (!items)
        return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &items.error(), nullptr,
                                       "Failed to get URLs for items in safe harbor's container directory at %@ : %@",
                                       source.path + "/Container", items.error()));
    platform::procinfo::reachTestPoint("safe-harbor-listed");
    // Moved from the checked "Container" by name: an item gone meanwhile is skipped, as a move
    // of a missing item would. A move to another volume fails (copying would reopen the path).
    for (const std::string& name : *items) {
        const std::string item = source.path + "/Container/" + name, destination = url + "/" + name;
        // A default item of the new container may hold the same name. A failed removal is only
        // logged, since the rename decides whether the item can be placed.
        if (auto removed = harborFolder->remove(name); !removed)
            KX_LOG(kKXLogError, "Failed to remove destination of safe harbor install %@ : %@", destination, removed.error());
        const auto moved = common::fs::renameAt(source.container.fd(), name, harborFolder->fd(), name);
        const int error = moved ? 0 : static_cast<int>(moved.error().code());
        if (error == common::device_errno::kNoEntry) continue;
        // An item swapped for a link after the listing is not kept (it was never followed).
        if (!error) {
            // The status is taken of the entry itself, not of a link's target, and at the
            // destination, where the item now lies and a swap in the source no longer reaches it.
            if (auto moved = common::fs::linkStatusAt(harborFolder->fd(), name); moved && S_ISLNK(moved->st_mode)) {
                KX_LOG(kKXLogDebug, "Ignoring symlink at %@", item);
                if (auto removed = harborFolder->remove(name); !removed)
                    KX_LOG(kKXLogError, "Failed to remove destination of safe harbor install %@ : %@", destination, removed.error());
            }
        }
        // Items moved before the failing one go away with the discarded container: with a, b, c
        // and a failure at b, a is destroyed while b and c stay in the source.
        if (error) {
            const common::Error underlying = KX_POSIX_ERROR(error, "rename of %@ to %@ failed: %s", item, destination, common::deviceErrnoString(error));
            return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &underlying, nullptr, "Failed to move %@ to %@ : %@", item,
                                           destination, underlying));
        }
    }
    // Runs after the moves, since the loop above removes default items whose names the source also
    // has.
    if (auto structured = harbor->container().recreateDefaultStructure(); !structured)
        return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &structured.error(), nullptr,
                                       "Failed to recreate default container structure for container with identifier %@ type %ld: %@",
                                       identifier, shownType, structured.error()));
    if (auto live = harbor->makeContainerLiveWithError(); !live)
        return discard(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &live.error(), nullptr,
                                       "Failed to make safe harbor active for container with identifier %@ type %ld: %@", identifier,
                                       shownType, live.error()));
    // Only now is the source expendable. Links that were skipped in its "Container" go with it,
    // and a failed removal is logged without failing the finished harbor.
    removeSource(source);
    return {};
}

}  // namespace kestor::helper
