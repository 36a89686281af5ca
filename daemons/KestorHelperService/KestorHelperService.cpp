#include "daemons/KestorHelperService/KestorHelperService.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "common/core/Errno.h"
#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/TreeWalk.h"
#include "daemons/KestorHelperService/KXHIdentity.h"
#include "daemons/KestorHelperService/KXSafeHarborManager.h"
#include "daemons/KestorHelperService/KXSystemAppDataHolletMigrator.h"
#include "daemons/KestorHelperService/KXWristelAppSnapshot.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXUtilities.h"
#include "libs/kestorinstall/KestorHelperProtocol.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/procinfo/TestPoint.h"

namespace kestor::helper {

using common::Result;

namespace {

KXFileManager& files() { return KXFileManager::defaultManager(); }
KXGlobalConfiguration& configuration() { return KXGlobalConfiguration::sharedInstance(); }
const char* describe(int deviceErrno) { return common::deviceErrnoString(deviceErrno); }
int numberOf(const common::Error& e) { return static_cast<int>(e.code()); }

std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The folders of kestord's home that an operation moves into, made as kestord would make them
// (its own, 0755) where they are missing.
void ensureKestordFolder(const std::string& path) {
    const std::string& home = configuration().kestordPath();
    for (std::size_t at = home.size(); at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string partial = path.substr(0, at);
        if (files().itemExistsAtURL(partial)) continue;
        if (files().createDirectoryAtURL(partial, false, 0755)) (void)files().setOwnerOfURL(partial, configuration().uid(), configuration().gid());
    }
}

// The ids kestord passed for the client whose item this is, when it passed them.
std::optional<std::pair<uid_t, gid_t>> clientCredentials(const common::Dictionary& options) {
    auto it = options.find(kClientCredentialsOption);
    if (it == options.end()) return std::nullopt;
    const auto uid = it->second.uint64At(kCredentialsUIDKey), gid = it->second.uint64At(kCredentialsGIDKey);
    if (!uid || !gid || *uid > 0xFFFFFFFEu || *gid > 0xFFFFFFFEu) return std::pair<uid_t, gid_t>{uid_t(-2), gid_t(-2)};
    return std::pair{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
}

// Only an absolute path without ".." naming the item itself (not a link to it) is staged.
Result<void> checkStageable(const std::string& path) {
    const char* why = !path.starts_with('/')                ? "it is not an absolute path"
                      : containsDotDotPathComponents(path) ? "it has a '..' component"
                                                            : nullptr;
    if (!why) {
        auto status = common::fs::linkStatus(path);
        if (status && S_ISLNK(status->st_mode)) why = "it is a symbolic link";
    }
    if (!why) return {};
    const common::Dictionary info = KXLegacyUserInfo("PackageInspectionFailed");
    return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 3, nullptr, &info, "Refusing to stage %s: %s", path, why));
}

// Under the client's ids: the client must be able to open the item itself.
Result<void> clientMayRead(const std::string& path) {
    auto status = common::fs::linkStatus(path);
    if (!status) return common::fail(status.error());
    auto opened = common::fs::openItem(path, O_RDONLY | O_NONBLOCK | (S_ISDIR(status->st_mode) ? O_DIRECTORY : 0));
    if (!opened) return common::fail(opened.error());
    return {};
}

// The harbor's source as the one path both the check and the move use: absolute, without "..",
// repeated slashes, "." or a trailing slash (which would have the check look at the item itself
// in place of its folder).
Result<std::string> normalizedSource(const std::string& source) {
    if (!source.starts_with('/'))
        return common::fail(KX_POSIX_ERROR(common::device_errno::kInvalid, "%@ is not an absolute path", source));
    if (containsDotDotPathComponents(source))
        return common::fail(KX_POSIX_ERROR(common::device_errno::kInvalid, "%@ has a '..' component", source));
    std::string normal;
    for (std::size_t at = 0; at < source.size();) {
        const std::size_t end = std::min(source.find('/', at), source.size());
        const std::string_view component(source.data() + at, end - at);
        if (!component.empty() && component != ".") normal.append("/").append(component);
        at = end + 1;
    }
    return normal.empty() ? std::string("/") : normal;
}

// One directory of the harbor's source, opened without following a link, that the client may
// read and change; none when nothing is there.
Result<common::fs::Directory> openClientsDirectory(const common::fs::Directory& parent, const std::string& name, const std::string& path) {
    auto opened = common::fs::openDirectoryAt(parent.fd(), name);
    if (!opened) {
        const int error = numberOf(opened.error());
        if (error == common::device_errno::kNoEntry) return common::fs::Directory();
        if (auto status = common::fs::linkStatusAt(parent.fd(), name); status && S_ISLNK(status->st_mode))
            return common::fail(KX_POSIX_ERROR(common::device_errno::kLoop, "%@ is a symbolic link", path));
        return common::fail(KX_POSIX_ERROR(error, "open of %@ failed: %s", path, describe(error)));
    }
    TRY(common::fs::checkAccessOf(opened->borrow(), R_OK | W_OK | X_OK));
    return common::fs::Directory::adopt(std::move(*opened));
}

// Under the client's ids: the client could have taken the harbor's source apart itself. Its
// folder, the source and its "Container" are opened once and checked through their
// descriptors: the client may read and change the source and its "Container" and take the
// source out of its folder (of a sticky folder only when the source or the folder is its).
// The harbor is then made from these descriptors, never from the path again.
Result<KXSafeHarborSource> openHarborSource(const std::string& source, std::pair<uid_t, gid_t> credentials) {
    KXSafeHarborSource harbor;
    harbor.path = source;
    harbor.name = lastPathComponent(source);
    if (!common::fs::isSinglePathComponent(harbor.name))
        return common::fail(KX_POSIX_ERROR(common::device_errno::kInvalid, "%@ names no item of a folder", source));
    const std::string folder = source.substr(0, std::max<std::size_t>(source.find_last_of('/'), 1));
    ScopedIdentity client;
    TRY(client.assume(credentials.first, credentials.second));
    auto folderFd = common::fs::openItem(folder, O_PATH | O_DIRECTORY);
    // Nothing there: the creation itself answers for that.
    if (!folderFd && numberOf(folderFd.error()) == common::device_errno::kNoEntry) return harbor;
    if (!folderFd) return common::fail(folderFd.error());
    TRY_ASSIGN(harbor.folder, common::fs::Directory::adopt(std::move(*folderFd)));
    TRY_ASSIGN(harbor.source, openClientsDirectory(harbor.folder, harbor.name, source));
    if (!harbor.source) return harbor;
    TRY(common::fs::checkAccessOf(harbor.folder.fd(), W_OK | X_OK));
    TRY_ASSIGN(const struct stat parent, common::fs::statusOf(harbor.folder.fd()));
    TRY_ASSIGN(const struct stat item, common::fs::statusOf(harbor.source.fd()));
    if ((parent.st_mode & S_ISVTX) && credentials.first != 0 && credentials.first != item.st_uid && credentials.first != parent.st_uid)
        return common::fail(KX_POSIX_ERROR(common::device_errno::kPermission, "%@ is in a sticky folder and not the client's", source));
    TRY_ASSIGN(harbor.container, openClientsDirectory(harbor.source, "Container", source + "/Container"));
    return harbor;
}

}  // namespace

// ---- content migration ----

std::uint64_t KestorHelperService::changeOwner(uid_t owner, const std::string& path) {
    std::uint64_t failures = 0;
    const char* const function = __func__;  // the walk's lines name this function, not its callback
    const std::string hostRoot = common::fs::hostPath(path).string();
    auto walked = common::fs::walkTree(hostRoot, [&](const common::fs::WalkEntry& e) {
        using K = common::fs::WalkEntryKind;
        const std::string item = path + e.path.string().substr(hostRoot.size());
        switch (e.kind) {
        case K::DirectoryAfter: return true;
        case K::DirectoryBefore:
        case K::File:
        case K::SymbolicLink:
        case K::Other: {
            // A file linked from outside the tree keeps its owner there.
            if (e.kind == K::File && e.status.st_nlink > 1) {
                if (auto copied = common::fs::replaceWithPrivateCopy(e.parent, e.name); !copied) {
                    KXWriteLog(kKXLogError, function, "Failed to lchown %s : %s", item, describe(numberOf(copied.error())));
                    ++failures;
                    return true;
                }
            }
            if (auto set = common::fs::setOwnerAt(e.parent, e.name, owner, owner); !set) {
                KXWriteLog(kKXLogError, function, "Failed to lchown %s : %s", item, describe(numberOf(set.error())));
                ++failures;
            }
            return true;
        }
        default:
            KXWriteLog(kKXLogError, function, "FTS returned error for %s : %s", item, describe(e.error));
            ++failures;
            return true;
        }
    });
    if (!walked) {
        KX_LOG(kKXLogError, "fts_open failed for %@ : %s", path, describe(numberOf(walked.error())));
        return 1;
    }
    return failures;
}

Result<void> KestorHelperService::moveAndUpdateOwnership(const std::string& from, const std::string& to) {
    if (!files().itemDoesNotExistAtURL(to)) return {};
    KX_LOG(kKXLogNotice, "Probably the first upgrade to the new home directory structure. Moving %@ to %@", from, to);
    ensureKestordFolder(to.substr(0, to.find_last_of('/')));
    if (auto moved = files().moveItemIfExistsAtURL(from, to); !moved)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &moved.error(), nullptr,
                                            "Failed to move data directory into kestord's home directory"));
    if (!files().itemExistsAtURL(to)) return {};
    if (const std::uint64_t n = changeOwner(configuration().uid(), to); n > 0)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 109, nullptr, nullptr, "%llu errors changing ownership for kestord at %@",
                                            static_cast<unsigned long long>(n), to));
    return {};
}

void KestorHelperService::writeMigrationFile(const std::string& path) {
    const common::Dictionary marker = {
        {"KXHMigrationVersionNumber", common::Value(KXSystemBuildVersion().value_or("Unknown"))},
        {"KXHMigrationTime", common::Value(common::Value(common::now()).description())}};
    // kestord makes its data directory after asking for this migration: on a device that never
    // had the old layout the marker's folder is not there yet.
    ensureKestordFolder(path.substr(0, path.find_last_of('/')));
    if (KX_writeToURL(marker, path)) KX_LOG(kKXLogNotice, "Migration successfully completed. Writing file at %@", path);
    else KX_LOG(kKXLogError, "Failed to write migration file at %@ : %@", path, "(null)");
}

Result<void> KestorHelperService::migrateMobileContent() {
    KXGlobalConfiguration& config = configuration();
    bool ok = moveAndUpdateOwnership(config.oldDataDirectoryPath(), config.dataDirectory()).has_value();
    std::optional<common::Error> kept;
    bool moved = false;
    auto items = files().urlsForItemsInDirectoryAtURL(config.oldLoggingPath(), Symlinks::Ignore);
    if (!items && !KXIsPosixError(items.error(), common::device_errno::kNoEntry)) {
        kept = KX_LOGGED_ERROR(kKXInstallerErrorDomain, 109, &items.error(), nullptr, "Failed to get items for deletion: %@ : %@",
                               config.oldLoggingPath(), items.error());
    } else {
        if (items) {
            for (const std::string& item : *items) {
                auto itemMoved = moveAndUpdateOwnership(item, config.logDirectory() + "/" + lastPathComponent(item));
                if (!itemMoved) kept = itemMoved.error();
                ok = ok && itemMoved.has_value();
            }
        }
        if (ok) (void)files().removeItemAtURL(config.oldLoggingPath());
        moved = ok;
    }
    (void)files().removeItemAtURL(config.oldArchiveDirectory());
    if (moved) writeMigrationFile(config.roleUserMigrationMarkerFilePath());
    if (kept) return common::fail(*kept);
    return {};
}

// ---- staging ----

Result<void> KestorHelperService::transferItem(const std::string& source, const std::string& destination, bool clone,
                                               const std::optional<std::pair<uid_t, gid_t>>& credentials) {
    const auto transfer = [&](const std::string& to) -> Result<void> {
        if (clone) {
            if (auto cloned = files().copyItemAtURLAlwaysClone(source, to, true); cloned) return {};
            else KX_LOG(kKXLogError, "Failed to clone %@ to %@ : %@", source, to, cloned.error());
        }
        return files().moveItemAtURL(source, to);
    };
    if (!credentials) return transfer(destination);

    // The client's ids move the item into a folder of its own inside the temporary directory;
    // root then puts it in place. Whatever the client could not have moved stays where it is.
    const std::string temp = destination.substr(0, destination.find_last_of('/'));
    const std::string drop = temp + "/.client";
    TRY(files().createDirectoryAtURL(drop, false, 0700));
    TRY(files().setOwnerOfURL(drop, credentials->first, credentials->second));
    TRY(files().setPermissionsForURL(temp, 0711));
    const std::string dropped = drop + "/" + lastPathComponent(destination);
    Result<void> moved;
    {
        ScopedIdentity client;
        moved = client.assume(credentials->first, credentials->second);
        if (moved) moved = clientMayRead(source);
        if (moved) moved = transfer(dropped);
    }
    (void)files().setPermissionsForURL(temp, 0700);
    if (moved) moved = files().moveItemAtURL(dropped, destination);
    (void)files().removeItemAtURL(drop);
    return moved;
}

Result<StagedItem> KestorHelperService::stageItemAtURL(const std::optional<std::string>& url, const common::Dictionary& options) {
    KXGlobalConfiguration& config = configuration();
    const auto cloneOption = options.find(kPerformCloneOption);
    const bool clone = KXBooleanValue(cloneOption == options.end() ? nullptr : &cloneOption->second, false);
    if (!url) return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 104, nullptr, nullptr, "Input Path cannot be nil"));
    TRY(checkStageable(*url));
    std::optional<common::Error> missing;
    if (!files().itemExistsAtURL(*url, &missing)) {
        const common::Dictionary info = KXLegacyUserInfo("PackageInspectionFailed");
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 3, missing ? &*missing : nullptr, &info,
                                            "Could not access item to be installed at %s", *url));
    }
    auto temp = files().createTemporaryDirectoryInDirectoryURL(config.stagingRoot());
    if (!temp)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 105, &temp.error(), nullptr,
                                            "Failed to create temporary staging dir in %@", config.stagingRoot()));
    const auto failed = [&](common::Error error) -> Result<StagedItem> {
        if (auto removed = files().removeItemAtURL(*temp); !removed)
            KX_LOG(kKXLogError, "Failed to delete temp staging directory at %@ : %@", *temp, removed.error());
        return common::fail(std::move(error));
    };
    if (auto owned = files().setOwnerOfURL(*temp, config.uid(), config.gid()); !owned)
        return failed(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 105, &owned.error(), nullptr,
                                      "Failed to chown temporary staging directory %@ to _kestord/_kestord", *temp));
    const std::string destination = *temp + "/" + lastPathComponent(*url);
    if (auto moved = transferItem(*url, destination, clone, clientCredentials(options)); !moved)
        return failed(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 107, &moved.error(), nullptr, "Failed to move %@ to %@", *url, destination));
    bool containedSymlink = false;
    if (auto normalised = files().standardizeOwnershipAtURL(destination, config.uid(), config.gid(), true, true, &containedSymlink);
        !normalised)
        return failed(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 107, &normalised.error(), nullptr, "Failed to change owner of %@", destination));
    return StagedItem{destination, containedSymlink};
}

Result<void> KestorHelperService::wipeStagingRoot() {
    const std::string root = configuration().stagingRoot();
    auto removed = files().removeItemAtURL(root);
    if (!removed) KX_LOG(kKXLogError, "Failed to remove staging directory at %@ : %@", root, removed.error());
    return removed;
}

// ---- work done as the mobile user ----
// Safe harbors, snapshots and the migration of system apps' data run whole as mobile on this
// thread; their container-manager calls go over a connection opened after the switch, so
// holletd serves them as mobile too.

namespace {

template <class T, class Work>
Result<T> asMobile(Work&& work) {
    ScopedIdentity mobile;
    TRY(mobile.assumeMobile());
    platform::containermanager::HLTConnectionScope holletAsMobile;
    return work();
}

}  // namespace

Result<void> KestorHelperService::migrateSystemAppData() {
    return asMobile<void>([] { return KXSystemAppDataHolletMigrator().performMigrationWithError(); });
}

Result<void> KestorHelperService::createSafeHarbor(const std::string& identifier, std::int32_t containerType,
                                                   const std::string& migrateDataFrom, const common::Dictionary& options) {
    auto made = [&]() -> Result<void> {
        // The work runs as mobile, whoever asked: only what the client could have moved is taken,
        // and a request that does not say who the client is takes nothing.
        const auto credentials = clientCredentials(options);
        auto source = normalizedSource(migrateDataFrom);
        auto opened = [&]() -> Result<KXSafeHarborSource> {
            if (!credentials) return common::fail(KX_POSIX_ERROR(common::device_errno::kPermission, "no client credentials were passed"));
            if (!source) return common::fail(source.error());
            return openHarborSource(*source, *credentials);
        }();
        if (!opened)
            return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 21, &opened.error(), nullptr,
                                                "Client may not move safe harbor source %@ : %@", migrateDataFrom, opened.error()));
        platform::procinfo::reachTestPoint("safe-harbor-checked");
        return asMobile<void>([&] {
            return KXSafeHarborManager::defaultManager().fromKXH_createSafeHarborWithIdentifier(identifier, containerType, *opened);
        });
    }();
    if (!made) KX_LOG(kKXLogError, "Register Safe Harbor failed: %@", made.error());
    return made;
}

Result<common::Dictionary> KestorHelperService::createAppSnapshot(const std::string& bundleID, const std::string& snapshotToURL,
                                                                  bool onlyV1AppIfPresent, bool placeholderOnly) {
    KX_LOG(kKXLogNotice, "Snapshot requested for %@ to %@. V1: %d, placeholder: %d", bundleID, snapshotToURL,
           onlyV1AppIfPresent ? 1 : 0, placeholderOnly ? 1 : 0);
    return asMobile<common::Dictionary>([&]() -> Result<common::Dictionary> {
        KXWristelAppSnapshot snapshot(bundleID, snapshotToURL, onlyV1AppIfPresent, placeholderOnly);
        TRY(snapshot.createSnapshotWithError());
        return snapshot.resultDict();
    });
}

void KestorHelperService::dieForTesting() {
    KX_LOG(kKXLogNotice, "%@ requested that com.tamsor.KestorHelperService exit. Exiting.", clientName_);
    std::_Exit(1);  // as kestord's: no static destructors under the other threads
}

}  // namespace kestor::helper
