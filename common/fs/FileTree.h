#pragma once
// Whole-item file operations on device paths, the ground the file managers of the container
// and installation libraries stand on: removal that goes on past failures, copies of trees
// (with copy-on-write clones), mkpath, mkdtemp, listings, bulk status reads, the device's
// extended attributes, and the single-item calls that never follow a final symbolic link.
//
// Every failure is a POSIX error in the device's numbering (Error::posix); descriptions name
// the call and the device path, and callers that word their own messages use the code alone.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace common::fs {

// lstat: a final link is the link itself.
Result<struct stat> linkStatus(std::string_view devicePath);

// ---- Removal ----

// One item the removal could not take away; `parent` and `name` reach it again (to retry).
struct RemovalFailure {
    BorrowedFd parent;
    const std::string& name;
    const std::string& devicePath;
    int error = 0;  // device number
};
using RemovalFailureHandler = std::function<void(const RemovalFailure&)>;

// Removes a file, a link (never its target) or a whole tree, depth first, each entry reached
// from its parent's descriptor. It goes on past every failure, reporting each to `failed`; a
// missing item is removed already. Fails itself only when the item's folder cannot be opened.
Result<void> removeTree(std::string_view devicePath, const RemovalFailureHandler& failed);

// ---- Copies ----

enum class Clone {
    Never,       // plain data copies
    IfPossible,  // a copy-on-write clone where the file system can, data copies elsewhere
    Only,        // clones or nothing: ext4 and tmpfs answer 45 (unsupported)
};

// Copies a file, a link (as a link) or a whole tree with data, owner, mode, times and extended
// attributes (ACLs and classes with them). No link is followed at either end. An existing
// directory at the destination fails with 17; another existing item there is replaced.
Result<void> copyTree(std::string_view fromDevicePath, std::string_view toDevicePath, Clone clone);

// ---- Directories ----

// mkpath: every missing component made with `mode` (set exactly, whatever the umask); an
// existing directory is success; an existing non-directory at the end fails with 20.
Result<void> makePath(std::string_view devicePath, mode_t mode);
// mkdir of one directory, `mode` set exactly when made; 17 when something is there already.
Result<void> makeDirectory(std::string_view devicePath, mode_t mode);
// mkdtemp: `templatePath` ends in "XXXXXX"; the new directory's device path (mode 0700).
Result<std::string> makeTemporaryDirectory(std::string_view templatePath);

// A directory opened for its descriptor (links on the way followed, as opendir does).
Result<UniqueFd> openDirectory(std::string_view devicePath);
// mkdirat beneath an open directory: true when made, false when something was there already.
Result<bool> makeDirectoryAt(BorrowedFd parent, const std::string& name, mode_t mode);
// An entry of an open directory opened as a directory, never through a link.
Result<UniqueFd> openDirectoryAt(BorrowedFd parent, const std::string& name);
// unlinkat of a non-directory entry; removeDirectoryAt of an empty directory entry.
Result<void> unlinkAt(BorrowedFd parent, const std::string& name);
Result<void> removeDirectoryAt(BorrowedFd parent, const std::string& name);
// renameat from an entry of one open directory to an entry of another (or the same); an item
// at `to` is replaced as rename(2) would.
Result<void> renameAt(BorrowedFd fromParent, const std::string& from, BorrowedFd toParent, const std::string& to);
// fstat of an open item; lstat of an entry of an open directory.
Result<struct stat> statusOf(BorrowedFd item);
Result<struct stat> linkStatusAt(BorrowedFd parent, const std::string& name);
// fchown / fchmod of an open item.
Result<void> setOwnerOf(BorrowedFd item, uid_t uid, gid_t gid);
Result<void> setModeOf(BorrowedFd item, mode_t mode);

// One entry of a directory; `type` is the dirent type (DT_DIR 4, DT_REG 8, DT_LNK 10, 0 when the
// file system does not say).
struct DirectoryItem {
    std::string name;
    unsigned char type = 0;
};
// The entries of a directory opened without following a final link ("." and ".." left out),
// in the order the directory gives them. A link at the path fails with 20.
Result<std::vector<DirectoryItem>> directoryItems(std::string_view devicePath);

// Bulk status reads of an open directory: entries read in batches (getdents64), each with its
// lstat relative to the directory. `error` is set (device number) when the status could not be
// read. Fails only when the directory cannot be read at all.
struct EntryStatus {
    std::string_view name;
    unsigned char type = 0;
    int error = 0;
    struct stat status {};
};
Result<void> forEachEntryStatus(BorrowedFd directory, const std::function<void(const EntryStatus&)>& visit);

// Bytes allocated to the files of a tree, breadth first through bulk status reads, never
// following a link; a file of several links is counted once per call. Problems only leave
// parts uncounted; each is told to `note` (with the directory's device path).
struct DiskUsageNote {
    enum class Kind { DirectoryUnreadable, EntryFailed, HardLinkSkipped } kind;
    std::string_view directory;
    std::string_view name;
    std::uint64_t entry = 0;  // the entry's number in its directory
    int error = 0;            // device number
};
std::uint64_t diskUsage(std::string_view devicePath, const std::function<void(const DiskUsageNote&)>& note);

// ---- Single items, never through a final link ----

Result<void> renameItem(std::string_view fromDevicePath, std::string_view toDevicePath);
// lchown.
Result<void> setOwnerOfItem(std::string_view devicePath, uid_t uid, gid_t gid);
// lchmod: a link has no mode of its own on Linux, so setting one succeeds and changes nothing.
Result<void> setModeOfItem(std::string_view devicePath, mode_t mode);
// open(2) of a device path with O_NOFOLLOW (and close-on-exec) added: a final link fails.
Result<UniqueFd> openItem(std::string_view devicePath, int flags);
// faccessat(2) with the calling thread's effective ids (AT_EACCESS): may they reach the item for
// `mode` (R_OK, W_OK, X_OK)? Used where a privileged process acts for a client whose ids it
// has assumed.
Result<void> checkAccess(std::string_view devicePath, int mode);
// The same for an item held open (an O_PATH descriptor will do): the item checked is the one
// opened, whatever its path names by now.
Result<void> checkAccessOf(BorrowedFd item, int mode);

// The same changes for an entry of an open directory, reached without following it: the
// owner (fchownat AT_SYMLINK_NOFOLLOW), the mode (through an O_PATH descriptor of the entry; a
// link keeps none: success), and a private copy for a regular file of several links, put in
// its place by rename so that changing it leaves the other links' file alone.
Result<void> setOwnerAt(BorrowedFd parent, const std::string& name, uid_t uid, gid_t gid);
Result<void> setModeAt(BorrowedFd parent, const std::string& name, mode_t mode);
Result<void> replaceWithPrivateCopy(BorrowedFd parent, const std::string& name);

// At most `limit` bytes of a link's content.
Result<std::string> readLink(std::string_view devicePath, std::size_t limit);
Result<void> makeSymbolicLink(std::string_view content, std::string_view linkDevicePath);

// ---- Extended attributes, by the device's names ----
// The device's attribute "x" is the Linux attribute "user.x"; the final link is never followed
// (Linux keeps no user attributes on links: 1). A missing attribute fails with 93.
Result<std::vector<std::uint8_t>> extendedAttribute(std::string_view devicePath, std::string_view name,
                                                    std::size_t limit);
Result<std::size_t> extendedAttributeSize(std::string_view devicePath, std::string_view name);
Result<void> setExtendedAttribute(std::string_view devicePath, std::string_view name, std::span<const std::uint8_t> value);

// ---- Real paths ----

// realpath(3) inside the root with a defined answer on failure: `error` (device number) is 0
// when every component exists; otherwise `path` is the real path of the longest existing
// prefix with the missing components appended as given (never an undefined buffer).
struct ResolvedPath {
    std::string path;
    int error = 0;
};
ResolvedPath resolveDevicePath(std::string_view devicePath);

// The depth rule of a relative link's path: "", "." and "/" add nothing, ".." takes one away,
// any other component adds one; starting at `start`, the walk may come back to it but never go
// below it. False for an empty path; the final depth goes to `end`.
bool linkDepthStaysWithin(std::string_view path, int start, int* end = nullptr);

}  // namespace common::fs
