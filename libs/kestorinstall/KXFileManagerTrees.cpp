// The file manager's tree work: walks, ownership normalisation, link containment, listings and
// disk usage.
#include <fcntl.h>

#include "common/core/Errno.h"
#include "common/fs/Acl.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/device/Device.h"
#include "platform/device/ProtectedFile.h"

namespace kestor {

using common::Result;
using common::fs::WalkEntry;
using common::fs::WalkEntryKind;

namespace {

const char* describe(int deviceErrno) { return common::deviceErrnoString(deviceErrno); }
// The code is taken as a device errno without looking at the error's domain, so this suits only
// errors that carry such numbers.
int numberOf(const common::Error& e) { return static_cast<int>(e.code()); }

// Splits at slashes, keeps a leading "/" as a component of its own and drops empty pieces:
// "/a//b/" gives "/", "a", "b". Callers rely on index 0 being the root of an absolute path.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    if (path.starts_with('/')) out.emplace_back("/");
    for (std::size_t at = 0; at < path.size();) {
        auto next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        if (next > at) out.push_back(path.substr(at, next - at));
        at = next + 1;
    }
    return out;
}

// Cuts the eight characters of "/private" and keeps the slash after it, so "/private/var/b"
// becomes "/var/b". A bare "/private" has no slash after it and stays as it is.
std::string withoutPrivate(const std::string& path) { return path.starts_with("/private/") ? path.substr(8) : path; }

// The real path of the longest existing prefix (never "/" alone), the rest appended.
std::optional<std::string> realPathWhatExists(const std::string& path) {
    const std::vector<std::string> c = components(path);
    // Here l is the number of components in the prefix being tried, longest first. With
    // "/var/b/new/x" and only "/var/b" on disk, l runs 5, 4, 3, then the rest is "new/x". Stopping
    // at 2 keeps "/" from matching for a path of which nothing exists.
    for (std::size_t l = c.size(); l >= 2; --l) {
        std::string prefix;
        // No separator goes in before the first component or straight after the root, so "/",
        // "var", "b" joins to "/var/b" and not "//var/b".
        for (std::size_t i = 0; i < l; ++i) prefix += (i == 0 || prefix == "/" ? "" : "/") + c[i];
        if (!KXFileManager::defaultManager().itemExistsAtURL(prefix)) continue;
        auto real = common::fs::realDevicePath(prefix);
        // A prefix that exists but cannot be resolved is passed over, and a shorter one gets its
        // turn.
        if (!real) continue;
        std::string rest;
        for (std::size_t i = l; i < c.size(); ++i) rest += (rest.empty() ? "" : "/") + c[i];
        KX_LOG(kKXLogDebug, "Realpathed %@ ; appending non-existing components %@", *real, rest);
        return rest.empty() ? *real : *real + "/" + rest;
    }
    return std::nullopt;
}

// Resolves the whole path at once. Only a missing entry, and only when the caller allows it, falls
// back to resolving the part that exists; another error gives no path even with allowNonExistent
// set.
std::optional<std::string> realPath(const std::string& path, bool allowNonExistent) {
    const common::fs::ResolvedPath resolved = common::fs::resolveDevicePath(path);
    if (resolved.error == 0) return resolved.path;
    if (resolved.error == common::device_errno::kNoEntry && allowNonExistent) return realPathWhatExists(path);
    KX_LOG(kKXLogError, "Failed to realpath %s : %s at %s", path, describe(resolved.error), resolved.path);
    return std::nullopt;
}

// The walk reports a directory twice, before and after its contents, and both kinds count here.
bool isDirectory(const WalkEntry& e) { return e.kind == WalkEntryKind::DirectoryBefore || e.kind == WalkEntryKind::DirectoryAfter; }

// ACL removal: the item's extended list goes, through a descriptor that follows no link.
Result<void> removeACL(const WalkEntry& e, const std::string& path) {
    // O_PATH refers to the item without opening its contents, so no read permission on the item
    // itself is needed.
    auto item = e.open(O_PATH);
    common::Result<void> removed = item ? common::fs::removeExtendedAcl(item->borrow()) : common::fail(item.error());
    if (removed) return {};
    const int error = numberOf(removed.error());
    // The POSIX error becomes the underlying cause of installer error 4. It needs a named variable
    // because its address is passed on.
    const common::Error underlying =
        KX_POSIX_ERROR(error, isDirectory(e) ? "Failed to set ACL on dir %s: %s" : "Failed to set ACL on %s: %s", path, describe(error));
    return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &underlying, nullptr, "Failed to remove ACL"));
}

// Class 4 on an entry the walk reached, through a descriptor that follows no link.
Result<void> classFour(const WalkEntry& e, const std::string& path) {
    // O_NONBLOCK keeps the open from waiting if the name turns out to be a FIFO with no writer.
    auto fd = e.open(O_RDONLY | O_NONBLOCK);
    if (!fd) {
        const int error = numberOf(fd.error());
        return common::fail(KX_POSIX_ERROR(error, "Failed to open %s : %s", path, describe(error)));
    }
    auto current = platform::device::protectionClassNumber(fd->borrow());
    if (!current) {
        const int error = numberOf(current.error());
        return common::fail(KX_POSIX_ERROR(error, "Failed to getclass of file %s: %s", path, describe(error)));
    }
    // An entry already in the class is left untouched, so a repeated run sets nothing again.
    if (*current == 4) return {};
    KX_LOG(kKXLogDebug, "Setting protection class of %s to %d", path, 4);
    if (auto set = platform::device::setProtectionClassNow(fd->borrow(), 4, platform::device::Device::shared()); !set) {
        const int error = numberOf(set.error());
        return common::fail(KX_POSIX_ERROR(error, "Failed to setclass(%d) on file %s: %s", 4, path, describe(error)));
    }
    return {};
}

}  // namespace

// Walks the tree by host path but hands the visitor device paths. The visitor returns true to go
// on; to stop with a reason it fills the slot before returning false. The result is a failure if
// the walk could not be done, if an entry's status could not be read, or if the visitor stopped
// it.
Result<void> KXFileManager::traverseDirectory(const std::string& root, const WalkVisit& visit) const {
    std::optional<common::Error> slot, failure;
    const std::string hostRoot = common::fs::hostPath(root).string();
    auto walked = common::fs::walkTree(hostRoot, [&](const WalkEntry& entry) {
        // What follows the host root is appended to the device root: for root "/private/var/t",
        // its entry "a" leaves "/a" and gives "/private/var/t/a". The root itself leaves an empty
        // string and keeps its spelling.
        const std::string relative = entry.path.string().substr(hostRoot.size());
        const std::string path = root + relative;
        // Such an entry ends the walk before the visitor is called, so visitors need not handle
        // this kind.
        if (entry.kind == WalkEntryKind::StatusUnavailable) {
            failure = KX_POSIX_ERROR(entry.error, "Error for path %s: %s", root, describe(entry.error));
            return false;
        }
        if (visit(entry, path, slot)) return true;
        // A visitor that stops without filling the slot still causes a failure, through a
        // default-constructed error. Without it, a walk cut short would look like a finished one.
        failure = slot.value_or(common::Error());
        return false;
    });
    if (!walked) {
        const int error = numberOf(walked.error());
        return common::fail(KX_POSIX_ERROR(error, "fts_open failed for %s with error %s", root, describe(error)));
    }
    // A stop from inside the callback is recorded here and not in the walk's own result, so both
    // have to be checked.
    if (failure) return common::fail(*failure);
    return {};
}

// Gives items the wanted owner, 0755 for directories and 0644 for other kinds, and on request
// strips ACLs and sets protection class 4. Trouble with copying, owner or mode is logged and the
// walk goes on; trouble with an ACL or the class ends it with an error. Directories get owner,
// mode and ACL treatment on the way in and the class on the way out.
Result<void> KXFileManager::standardizeOwnershipAtURL(const std::string& root, uid_t uid, gid_t gid, bool removeACLs,
                                                      bool setProtectionClass, bool* foundSymlink) const {
    bool link = false;
    auto walked = traverseDirectory(root, [&](const WalkEntry& e, const std::string& path, std::optional<common::Error>& slot) {
        if (e.kind == WalkEntryKind::DirectoryAfter && !setProtectionClass) return true;
        if (e.kind != WalkEntryKind::DirectoryAfter) {
            // Another link's file must not change with this one.
            if (e.kind == WalkEntryKind::File && e.status.st_nlink > 1) {
                if (auto copied = common::fs::replaceWithPrivateCopy(e.parent, e.name); !copied)
                    KX_LOG(kKXLogError, "Could not chown %s: %s", path, describe(numberOf(copied.error())));
            }
            // The status was taken before the private copy was made, so it does not describe the
            // new file. A link count above 1 therefore forces the owner, and further down the
            // mode, to be set even when the old values matched.
            if (e.status.st_uid != uid || e.status.st_gid != gid || e.status.st_nlink > 1) {
                if (auto set = common::fs::setOwnerAt(e.parent, e.name, uid, gid); !set)
                    KX_LOG(kKXLogError, "Could not chown %s: %s", path, describe(numberOf(set.error())));
            }
            if (e.kind == WalkEntryKind::SymbolicLink) link = true;
            const mode_t wanted = e.kind == WalkEntryKind::DirectoryBefore ? 0755 : 0644;
            // The mask takes in the setuid, setgid and sticky bits, so a file with mode 04755
            // differs from 0644 and loses its setuid bit too.
            if ((e.status.st_mode & 07777) != wanted || e.status.st_nlink > 1) {
                if (auto set = common::fs::setModeAt(e.parent, e.name, wanted); !set)
                    KX_LOG(kKXLogError, "Could not chmod %s: %s", path, describe(numberOf(set.error())));
            }
            if (removeACLs) {
                if (auto removed = removeACL(e, path); !removed) {
                    slot = removed.error();
                    return false;
                }
            }
        }
        // Regular files take the class on their single visit and directories on their second one,
        // after their contents. Symbolic links and other kinds are left out.
        if (!setProtectionClass || !(e.kind == WalkEntryKind::File || e.kind == WalkEntryKind::DirectoryAfter)) return true;
        auto set = classFour(e, path);
        if (set) return true;
        const common::Dictionary info = KXLegacyUserInfo("PackageInspectionFailed");
        slot = KX_LOGGED_ERROR(kKXInstallerErrorDomain, 55, &set.error(), &info,
                               "Failed to change content protection class on %s to %d. Error: %@", path, 4, set.error());
        return false;
    });
    // This is written after a failed walk as well, and then tells only of links met before the
    // stop.
    if (foundSymlink) *foundSymlink = link;
    return walked;
}

// Runs each symbolic link under the root through realPathForURL with the root as base, and stops
// at the first one refused with installer error 70. The paths from the walk begin with the root as
// the caller spelt it, which the prefix test there depends on.
Result<void> KXFileManager::verifySymlinksDoNotEscapeURL(const std::string& root) const {
    return traverseDirectory(root, [&](const WalkEntry& e, const std::string& path, std::optional<common::Error>& slot) {
        if (e.kind != WalkEntryKind::SymbolicLink || realPathForURL(path, root)) return true;
        const common::Dictionary info = KXLegacyUserInfo("InvalidSymlink");
        slot = KX_LOGGED_ERROR(kKXInstallerErrorDomain, 70, nullptr, &info, "invalid symlink at %s", path);
        return false;
    });
}

// Returns the child's real path if it stays within the base, and nothing otherwise. The checks go
// from text to disk: first the prefix and ".." components, then the content of the child if it is
// a link, and last the resolved paths of both, compared by component. The base must exist; the
// child may be missing in part.
std::optional<std::string> KXFileManager::realPathForURL(const std::string& childIn, const std::string& baseIn) const {
    if (childIn.empty() || baseIn.empty()) {
        KX_LOG(kKXLogError, "The base path %@ and/or suspicious path %@ were nil", baseIn, childIn);
        return std::nullopt;
    }
    const std::string child = withoutPrivate(childIn), base = withoutPrivate(baseIn);
    // This compares plain text, so "/var/bc" gets past it with base "/var/b". The later comparison
    // of whole components tells the two apart.
    if (!child.starts_with(base)) {
        KX_LOG(kKXLogError, "supiscious path %@ does not contain base path %@ as a prefix", child, base);
        return std::nullopt;
    }
    for (const std::string& c : components(child)) {
        // A ".." component is refused even where it would land inside the base, as in
        // "dir/../sibling/file". Only a whole component counts, so a name such as "..a" passes.
        if (c == "..") {
            KX_LOG(kKXLogError, "The suspicious path %@ contains '..' paths, which are invalid", child);
            return std::nullopt;
        }
    }
    bool isLink = false;
    auto content = common::fs::readLink(child, 1024);
    // "Invalid" means the child exists but is not a link, and "no entry" means it does not exist.
    // Both are ordinary cases and go on without link content.
    if (!content && numberOf(content.error()) != common::device_errno::kInvalid &&
        numberOf(content.error()) != common::device_errno::kNoEntry) {
        KX_LOG(kKXLogError, "Readlink failed: %s", describe(numberOf(content.error())));
        return std::nullopt;
    }
    if (content) {
        // An absolute target is refused even if it points into the base.
        if (content->starts_with('/')) {
            KX_LOG(kKXLogError, "Rejecting %@ -> %s, as absolute symlinks are not allowed", child, *content);
            return std::nullopt;
        }
        // The first call measures the depth of the base, and the second starts from that depth
        // when it follows the link's target.
        int baseDepth = 0;
        if (!common::fs::linkDepthStaysWithin(base, 0, &baseDepth)) {
            KX_LOG(kKXLogError, "Failed to retrieve depth of %@", base);
            return std::nullopt;
        }
        // Link content is relative to the folder holding the link, so that folder's path below the
        // base goes in front. With base "/var/b", child "/var/b/dir/across" and content
        // "sub/../../sibling/file", the target is "/dir/sub/../../sibling/file".
        std::string target = child.substr(base.size());
        const auto slash = target.find_last_of('/');
        target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + *content;
        if (!common::fs::linkDepthStaysWithin(target, baseDepth)) {
            KX_LOG(kKXLogError, "Rejecting %@ -> %@, as it is points outside or to the base %@", child, target, base);
            return std::nullopt;
        }
        isLink = true;
    }
    const auto realBase = realPath(base, false);
    if (!realBase) {
        KX_LOG(kKXLogError, "Failed to retrieve realpath for base path %@ ", base);
        return std::nullopt;
    }
    // Passing true lets a path that is yet to be created resolve through its existing part. The
    // base gets no such allowance.
    const auto realChild = realPath(child, true);
    if (!realChild) {
        KX_LOG(kKXLogError, "Failed to retrieve realpath for suspicious path %@", child);
        return std::nullopt;
    }
    // The child's real path resolved once more; a failure answers the defined prefix form.
    const std::string resolved = common::fs::resolveDevicePath(*realChild).path;
    const auto b = components(*realBase), r = components(resolved);
    // A path with fewer components than the base cannot lie within it, and this test also keeps
    // r[i] in range. Equal lists pass, so the base counts as inside itself.
    bool prefixed = r.size() >= b.size();
    for (std::size_t i = 0; prefixed && i < b.size(); ++i) prefixed = b[i] == r[i];
    if (!prefixed) {
        KXWriteLog(kKXLogError, "_CheckRealpathHasBasePrefix", "Rejecting \"%s\" because its realpath \"%@\" points outside or to the base %@",
                   *realChild, resolved, *realBase);
        return std::nullopt;
    }
    // A link has passed the depth check and the prefix comparison by now; the remaining
    // comparisons apply to children that are not links.
    if (isLink) return *realChild;
    const auto bc = components(*realBase), cc = components(*realChild);
    // Both lists need an index 1, which is read next.
    if (!(bc.size() > 1 && cc.size() > 1)) {
        KX_LOG(kKXLogError, "Rejecting %@ with base %@ because real component counts don't make sense (reals %@ ; %@)", child, base,
               *realChild, *realBase);
        return std::nullopt;
    }
    // Skips the root and, where present, "private", so that "/private/var/b" and "/var/b/x" are
    // both compared from "var" on.
    const std::size_t j = bc[1] == "private" ? 2 : 1, k = cc[1] == "private" ? 2 : 1;
    // Besides refusing a child shorter than the base, this keeps cc[k + i] in range in the loop
    // below.
    if (bc.size() - j > cc.size() - k) {
        KX_LOG(kKXLogError,
               "Rejecting %@ with base %@ because base component count is greater than child component count (reals %@ ; %@)", child,
               base, *realChild, *realBase);
        return std::nullopt;
    }
    for (std::size_t i = 0; j + i < bc.size(); ++i) {
        if (bc[j + i] != cc[k + i]) {
            KX_LOG(kKXLogError, "Rejecting %@ with base %@ (reals %@ ; %@) because components diverge at %@ != %@", child, base,
                   *realChild, *realBase, bc[j + i], cc[k + i]);
            return std::nullopt;
        }
    }
    return *realChild;
}

// An empty result means success, also when the visitor ended the listing early by returning false.
// An error comes back only if the directory could not be listed.
std::optional<common::Error> KXFileManager::enumerateURLsForItemsInDirectoryAtURL(const std::string& directory,
                                                                                 const ItemVisit& visit) const {
    auto items = common::fs::directoryItems(directory);
    if (!items) {
        const int error = numberOf(items.error());
        return KX_POSIX_ERROR(error, "_IterateDirectory for %s returned %s", directory, describe(error));
    }
    // A directory given with a trailing slash does not get a second one, so the paths handed out
    // hold no "//" at the join.
    const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
    for (const common::fs::DirectoryItem& item : *items) {
        const std::string path = prefix + item.name;
        int type = item.type == kItemTypeDirectory || item.type == kItemTypeFile || item.type == kItemTypeSymlink ? item.type : 0;
        // Type 0 means the listing did not tell the type, so the item's own status decides,
        // without following a link. If that fails too, the visitor is given 0.
        if (item.type == 0) {
            if (auto st = common::fs::linkStatus(path)) {
                type = S_ISDIR(st->st_mode) ? kItemTypeDirectory : S_ISLNK(st->st_mode) ? kItemTypeSymlink
                                                                 : S_ISREG(st->st_mode) ? kItemTypeFile : 0;
            }
        }
        if (!visit(path, type)) break;
    }
    return std::nullopt;
}

Result<std::vector<std::string>> KXFileManager::urlsForItemsInDirectoryAtURL(const std::string& directory, Symlinks symlinks) const {
    std::vector<std::string> urls;
    if (auto error = enumerateURLsForItemsInDirectoryAtURL(directory, [&](const std::string& path, int type) {
            // Only entries known to be links are dropped. One whose type stayed 0 is kept, even
            // when links are to be ignored.
            if (symlinks == Symlinks::Ignore && type == kItemTypeSymlink) KX_LOG(kKXLogDebug, "Ignoring symlink at %@", path);
            else urls.push_back(path);
            return true;
        }))
        return common::fail(*error);
    return urls;
}

std::uint64_t KXFileManager::diskUsageForURL(const std::string& path) const {
    if (path.empty()) {
        KX_LOG(kKXLogError, "Failed to get path to url %@", path);
        return 0;
    }
    using Kind = common::fs::DiskUsageNote::Kind;
    // Problems met while counting arrive as notes and go to the log. The caller gets a number
    // either way and cannot tell a partial count from a full one.
    return common::fs::diskUsage(path, [](const common::fs::DiskUsageNote& n) {
        switch (n.kind) {
        case Kind::DirectoryUnreadable: KX_LOG(kKXLogError, "Failed to open directory %@ : %s", n.directory, describe(n.error)); break;
        case Kind::EntryFailed:
            KX_LOG(kKXLogError, "Got error %s while processing entry %llu in %@", describe(n.error),
                   static_cast<unsigned long long>(n.entry), n.directory);
            break;
        case Kind::HardLinkSkipped: KX_LOG(kKXLogDebug, "Skipping hardlinked file at %@/%s", n.directory, n.name); break;
        }
    });
}

}  // namespace kestor
