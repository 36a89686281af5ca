/*
 * Carries out file operations on device paths, turned into host paths by host(), and on entries
 * named relative to an open directory. Tree removal and copying open the item's folder first and
 * then recurse from descriptor to descriptor, so a directory renamed or swapped for a link midway
 * does not lead the walk elsewhere. The internal walkers hand back or report plain Linux errno
 * values, and the public functions wrap them with Error::posix. Directory reading goes through
 * readEntries, which the listings, the bulk status reads and, by way of those, the disk usage
 * count build on.
 */
#include "common/fs/FileTree.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <set>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"

namespace common::fs {

namespace {

std::string host(std::string_view devicePath) { return hostPath(devicePath).string(); }

Error failure(int linuxErrno, std::string_view call, std::string_view devicePath) {
    return Error::posix(linuxErrno, std::string(call) + " of " + std::string(devicePath));
}

// Cuts at the same slash as openParent, so the two together address one entry: "/r/a/b" gives "b"
// here and "/r/a" there.
std::string lastComponent(const std::string& hostPath) {
    const auto slash = hostPath.find_last_of('/');
    return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// The directory holding a host path, opened to reach its last entry without following it.
Result<UniqueFd> openParent(const std::string& hostPath, std::string_view devicePath) {
    const auto slash = hostPath.find_last_of('/');
    // Three cases: "name" lies in ".", "/name" lies in "/" (cutting at the slash would leave an
    // empty path), and "/a/b" lies in "/a".
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    // O_PATH needs no read permission on the folder itself; the descriptor serves only as the
    // starting point of the *at calls.
    UniqueFd fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail(failure(errno, "open of the folder", devicePath));
    return fd;
}

// Batches of a directory's entries, "." and ".." left out; false from `visit` stops.
int readEntries(int fd, const std::function<bool(std::string_view, unsigned char)>& visit) {
    struct LinuxDirent {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[];
    };
    // The kernel writes records that start with 64-bit fields, so the buffer has to be aligned for
    // them to be read in place.
    alignas(8) char buffer[32768];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const LinuxDirent*>(buffer + at);
            // Step on before looking at the name, so that the `continue` below cannot stay on the
            // same record. Records differ in length, and `reclen` includes the padding.
            at += d->reclen;
            // The view points into `buffer` and is overwritten by the next batch, so a visitor
            // that keeps the name has to copy it.
            const std::string_view name = d->name;
            if (name == "." || name == "..") continue;
            if (!visit(name, d->type)) return 0;
        }
    }
}

// Gathers the names before the caller acts on any of them, because removing entries while the
// directory is still being listed could disturb the listing. It also means that the recursion
// holds names rather than a 32 KiB buffer at each level.
std::vector<std::string> childNames(int fd) {
    std::vector<std::string> names;
    (void)readEntries(fd, [&](std::string_view name, unsigned char) {
        names.emplace_back(name);
        return true;
    });
    return names;
}

// ---- removal ----

void removeAt(BorrowedFd parent, const std::string& name, const std::string& devicePath,
              const RemovalFailureHandler& failed) {
    // The failure refers to the descriptor and strings of this call instead of owning them, so a
    // handler must not keep it after it returns.
    const auto report = [&](int linuxErrno) { failed(RemovalFailure{parent, name, devicePath, deviceErrno(linuxErrno)}); };
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that vanished since it was listed is what the caller wanted, so it is not
        // reported; the unlink calls below treat it the same way.
        if (errno != ENOENT) report(errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW matters although the type was just checked: if a link has taken the
        // directory's place since, the open fails instead of emptying the link's target.
        UniqueFd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.valid())
            for (const std::string& child : childNames(dir.get()))
                removeAt(dir.borrow(), child, devicePath + "/" + child, failed);
        // Tried even when the directory could not be opened, since an empty one can still be
        // removed; if not, this call's error is the one reported. A child that stays makes its
        // parents fail too: with "a/b/c" stuck, c is reported first, then b and a as not empty. A
        // handler that manages to remove c during its report lets b and a go normally.
        if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) report(errno);
        return;
    }
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) report(errno);
}

// ---- copies ----

// Extended attributes of one open item onto another; `from`/`to` may be O_PATH descriptors of
// links, reached through their /proc names (the f*xattr calls refuse O_PATH; the magic link
// leads to the item itself, never to a link's target).
void copyAttributes(int from, int to) {
    const std::string a = "/proc/self/fd/" + std::to_string(from), b = "/proc/self/fd/" + std::to_string(to);
    char names[8192];
    const ssize_t list = ::listxattr(a.c_str(), names, sizeof names);
    // The list is a run of NUL-terminated names, so each step is the name's length plus one:
    // "user.a" and "user.b" start at 0 and 7, and the loop ends at 14. A failed listing gives -1
    // and the loop never starts.
    for (ssize_t at = 0; at < list; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        std::vector<char> value(65536);
        const ssize_t size = ::getxattr(a.c_str(), names + at, value.data(), value.size());
        // Attributes are copied as far as possible: one that cannot be read or set is passed over
        // and does not fail the copy.
        if (size >= 0) (void)::setxattr(b.c_str(), names + at, value.data(), static_cast<std::size_t>(size), 0);
    }
}

// The owner goes first because chown can clear the set-user-ID and set-group-ID bits, which the
// chmod then puts back. Failures are ignored, so a process that may not change owners still gets
// its copy.
void copyOwnerModeTimes(int to, const struct stat& st) {
    (void)::fchown(to, st.st_uid, st.st_gid);
    (void)::fchmod(to, st.st_mode & 07777);
    // Access time first, then modification time, as futimens expects. This must follow the writing
    // of the data, which would move the modification time again.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(to, times);
}

// Returns 0 or a Linux errno. Both descriptors must stand at the start of their files, because the
// copy loop moves their own offsets.
int copyData(int src, int dst, Clone clone) {
    if (clone != Clone::Never) {
        if (::ioctl(dst, FICLONE, src) == 0) return 0;
        const int error = errno;
        // A file system without clones answers in several ways; all are "unsupported".
        const bool unsupported = error == EOPNOTSUPP || error == ENOTTY || error == EINVAL || error == EXDEV;
        // Gives callers one number to test for: ENOTTY or EXDEV becomes EOPNOTSUPP, while a real
        // failure such as ENOSPC keeps its own.
        if (clone == Clone::Only) return unsupported ? EOPNOTSUPP : error;
        // IfPossible falls back to copying data only where clones are unsupported; a full disk or
        // an I/O error ends the attempt here.
        if (!unsupported) return error;
    }
    for (;;) {
        // Null offsets make the kernel advance both file positions, so each round carries on where
        // the last one stopped. A call may copy less than the 1 MiB asked for, so only a return of
        // 0 means the end: a 2.5 MiB file takes at least three copying calls and one that returns
        // 0.
        const ssize_t n = ::copy_file_range(src, nullptr, dst, nullptr, 1 << 20, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
    }
}

// Copies one entry by its type, calling itself for the children of a directory, and returns 0 or a
// Linux errno. The first error ends the whole walk; entries finished before it stay at the
// destination.
int copyAt(BorrowedFd srcParent, const std::string& srcName, BorrowedFd dstParent, const std::string& dstName, Clone clone) {
    struct stat st {};
    if (::fstatat(srcParent.get(), srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        UniqueFd src(::openat(srcParent.get(), srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!src.valid()) return errno;
        // The directory starts as 0700 so that its children can be created even when the source is
        // read-only, say 0555; its real mode is set once they are in place.
        if (::mkdirat(dstParent.get(), dstName.c_str(), 0700) != 0) return errno;
        UniqueFd dst(::openat(dstParent.get(), dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dst.valid()) return errno;
        for (const std::string& child : childNames(src.get()))
            if (int error = copyAt(src.borrow(), child, dst.borrow(), child, clone)) return error;
        // Only after the children: every entry created in the directory moves its modification
        // time, which would undo the times set here.
        copyAttributes(src.get(), dst.get());
        copyOwnerModeTimes(dst.get(), st);
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        // readlink adds no terminator and reports the length it wrote, so the buffer is cut to
        // `n`: the target "a/b" gets four bytes and ends up with three.
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlinkat(srcParent.get(), srcName.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        target.resize(static_cast<std::size_t>(n));
        if (::symlinkat(target.c_str(), dstParent.get(), dstName.c_str()) != 0) return errno;
        (void)::fchownat(dstParent.get(), dstName.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        // O_PATH together with O_NOFOLLOW opens the link itself, which an ordinary open would
        // refuse; copyAttributes can work with such descriptors.
        UniqueFd from(::openat(srcParent.get(), srcName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        UniqueFd to(::openat(dstParent.get(), dstName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (from.valid() && to.valid()) copyAttributes(from.get(), to.get());
        return 0;
    }
    // Sockets, pipes and device nodes are not copied, and meeting one inside a tree ends the copy
    // of that tree.
    if (!S_ISREG(st.st_mode)) return EOPNOTSUPP;
    UniqueFd src(::openat(srcParent.get(), srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!src.valid()) return errno;
    // O_EXCL guarantees that the file was created here, so the unlink after a failed data copy
    // removes only this call's own partial file. Until the real mode is set, 0600 keeps other
    // users out.
    UniqueFd dst(::openat(dstParent.get(), dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!dst.valid()) return errno;
    if (int error = copyData(src.get(), dst.get(), clone)) {
        (void)::unlinkat(dstParent.get(), dstName.c_str(), 0);
        return error;
    }
    // Attributes come before the mode, because setting user attributes needs write permission,
    // which a source mode such as 0444 would take away from an unprivileged process.
    copyAttributes(src.get(), dst.get());
    copyOwnerModeTimes(dst.get(), st);
    return 0;
}

Result<struct stat> statusAt(int flags, std::string_view devicePath, const char* call) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, host(devicePath).c_str(), &st, flags) != 0) return fail(failure(errno, call, devicePath));
    return st;
}

}  // namespace

Result<struct stat> linkStatus(std::string_view devicePath) { return statusAt(AT_SYMLINK_NOFOLLOW, devicePath, "lstat"); }

Result<void> removeTree(std::string_view devicePath, const RemovalFailureHandler& failed) {
    const std::string hostItem = host(devicePath);
    auto parent = openParent(hostItem, devicePath);
    if (!parent) {
        // Without the folder the item cannot exist either, so this counts as already removed.
        if (parent.error().code() == device_errno::kNoEntry) return {};
        return fail(parent.error());
    }
    // Failures within the tree reach the caller only through `failed`; the result is success even
    // when items were left behind.
    removeAt(parent->borrow(), lastComponent(hostItem), std::string(devicePath), failed);
    return {};
}

Result<void> copyTree(std::string_view fromDevicePath, std::string_view toDevicePath, Clone clone) {
    const std::string from = host(fromDevicePath), to = host(toDevicePath);
    const auto copyFailure = [&](int linuxErrno) {
        return fail(Error::posix(linuxErrno, "copy of " + std::string(fromDevicePath) + " to " + std::string(toDevicePath)));
    };
    TRY_ASSIGN(UniqueFd srcParent, openParent(from, fromDevicePath));
    TRY_ASSIGN(UniqueFd dstParent, openParent(to, toDevicePath));
    const std::string dstName = lastComponent(to);
    struct stat existing {};
    // copyAt creates its target with calls that refuse an existing name, so a file or link in the
    // way has to go first. lstat semantics make a link to a directory count as a link here: it is
    // replaced, and the directory it leads to is left alone.
    if (::fstatat(dstParent.get(), dstName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode)) return copyFailure(EEXIST);
        if (::unlinkat(dstParent.get(), dstName.c_str(), 0) != 0) return copyFailure(errno);
    }
    if (int error = copyAt(srcParent.borrow(), lastComponent(from), dstParent.borrow(), dstName, clone)) return copyFailure(error);
    return {};
}

Result<void> makeDirectory(std::string_view devicePath, mode_t mode) {
    const std::string path = host(devicePath);
    if (::mkdir(path.c_str(), mode) != 0) return fail(failure(errno, "mkdir", devicePath));
    // mkdir subtracts the umask from the mode, so 0777 under a umask of 022 would give 0755; the
    // chmod sets the exact bits.
    if (::chmod(path.c_str(), mode) != 0) return fail(failure(errno, "chmod", devicePath));
    return {};
}

Result<void> makePath(std::string_view devicePath, mode_t mode) {
    const std::string path = host(devicePath);
    const std::string root = deviceRoot().string();
    // Components beneath the root only: the root itself and what holds it exist.
    for (std::size_t at = root.size() + 1; at <= path.size(); ++at) {
        // Stops at each slash and at the end of the path. With the root "/r" and the path
        // "/r/a/b", the prefixes tried are "/r/a" and "/r/a/b".
        if (at != path.size() && path[at] != '/') continue;
        const std::string partial = path.substr(0, at);
        // A doubled or trailing slash gives a prefix ending in '/', which names a directory
        // already handled.
        if (partial.size() <= root.size() || partial.back() == '/') continue;
        // Creating first and accepting EEXIST, instead of checking beforehand, also copes with
        // another process making the same directory meanwhile. Only directories made here get
        // their mode set; existing ones keep theirs.
        if (::mkdir(partial.c_str(), mode) == 0) {
            (void)::chmod(partial.c_str(), mode);
        } else if (errno != EEXIST) {
            return fail(failure(errno, "mkpath", devicePath));
        }
    }
    // EEXIST does not say what is there, so the end of the path is checked once more. stat follows
    // links, so a link to a directory is accepted.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(failure(errno, "mkpath", devicePath));
    if (!S_ISDIR(st.st_mode)) return fail(failure(ENOTDIR, "mkpath", devicePath));
    return {};
}

Result<std::string> makeTemporaryDirectory(std::string_view templatePath) {
    std::string pattern = host(templatePath);
    // mkdtemp overwrites the X characters in place, so `pattern` holds the finished host path
    // afterwards.
    if (!::mkdtemp(pattern.data())) return fail(failure(errno, "mkdtemp", templatePath));
    return devicePathOf(pattern).value_or(pattern);
}

Result<UniqueFd> openDirectory(std::string_view devicePath) {
    UniqueFd fd(::open(host(devicePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail(failure(errno, "opendir", devicePath));
    return fd;
}

Result<bool> makeDirectoryAt(BorrowedFd parent, const std::string& name, mode_t mode) {
    if (::mkdirat(parent.get(), name.c_str(), mode) == 0) return true;
    // False says only that the name is taken, possibly by a file or a link; openDirectoryAt tells
    // whether it is a directory.
    if (errno == EEXIST) return false;
    return fail(Error::posix(errno, "mkdirat of " + name));
}

Result<UniqueFd> openDirectoryAt(BorrowedFd parent, const std::string& name) {
    UniqueFd fd(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fail(Error::posix(errno, "openat of " + name));
    return fd;
}

Result<void> unlinkAt(BorrowedFd parent, const std::string& name) {
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return fail(Error::posix(errno, "unlink of " + name));
    return {};
}

Result<void> removeDirectoryAt(BorrowedFd parent, const std::string& name) {
    if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return fail(Error::posix(errno, "rmdir of " + name));
    return {};
}

Result<void> renameAt(BorrowedFd fromParent, const std::string& from, BorrowedFd toParent, const std::string& to) {
    if (::renameat(fromParent.get(), from.c_str(), toParent.get(), to.c_str()) != 0)
        return fail(Error::posix(errno, "rename of " + from + " to " + to));
    return {};
}

Result<struct stat> statusOf(BorrowedFd item) {
    struct stat st {};
    if (::fstat(item.get(), &st) != 0) return fail(Error::posix(errno, "fstat"));
    return st;
}

Result<struct stat> linkStatusAt(BorrowedFd parent, const std::string& name) {
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(Error::posix(errno, "lstat of " + name));
    return st;
}

Result<void> setOwnerOf(BorrowedFd item, uid_t uid, gid_t gid) {
    if (::fchown(item.get(), uid, gid) != 0) return fail(Error::posix(errno, "fchown"));
    return {};
}

Result<void> setModeOf(BorrowedFd item, mode_t mode) {
    if (::fchmod(item.get(), mode) != 0) return fail(Error::posix(errno, "fchmod"));
    return {};
}

Result<std::vector<DirectoryItem>> directoryItems(std::string_view devicePath) {
    UniqueFd fd(::open(host(devicePath).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A final link reads as "not a directory", as it would on the device.
    if (!fd.valid()) return fail(failure(errno == ELOOP ? ENOTDIR : errno, "opendir", devicePath));
    std::vector<DirectoryItem> items;
    // An error midway discards the entries gathered so far, so a caller never takes a partial
    // listing for a whole one.
    if (int error = readEntries(fd.get(), [&](std::string_view name, unsigned char type) {
            items.push_back({std::string(name), type});
            return true;
        }))
        return fail(failure(error, "readdir", devicePath));
    return items;
}

Result<void> forEachEntryStatus(BorrowedFd directory, const std::function<void(const EntryStatus&)>& visit) {
    if (int error = readEntries(directory.get(), [&](std::string_view name, unsigned char type) {
            EntryStatus entry{name, type};
            // fstatat needs a terminated string, which a string_view does not promise.
            const std::string terminated(name);
            if (::fstatat(directory.get(), terminated.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0)
                entry.error = lastDeviceErrno();
            // A failed entry is still passed on, with its status left zeroed, so visitors must
            // look at `error` before the status. The name is valid only during the call.
            visit(entry);
            return true;
        }))
        return fail(Error::posix(error, "getdents64"));
    return {};
}

std::uint64_t diskUsage(std::string_view devicePath, const std::function<void(const DiskUsageNote&)>& note) {
    using Kind = DiskUsageNote::Kind;
    std::uint64_t total = 0;
    // Device and inode of files with more than one link, the only ones that could be met twice;
    // files with a single link never enter the set.
    std::set<std::pair<dev_t, ino_t>> linked;
    std::deque<std::string> queue{std::string(devicePath)};
    while (!queue.empty()) {
        const std::string directory = std::move(queue.front());
        queue.pop_front();
        // The starting path is opened the same way as the rest, so a plain file or a link there
        // gives a DirectoryUnreadable note and a total of 0.
        UniqueFd fd(::open(host(directory).c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) {
            note({Kind::DirectoryUnreadable, directory, {}, 0, lastDeviceErrno()});
            continue;
        }
        std::uint64_t entry = 0;
        const auto counted = forEachEntryStatus(fd.borrow(), [&](const EntryStatus& e) {
            // st_blocks counts units of 512 bytes whatever the file system's block size, so 8
            // blocks are 4096 bytes. This is space allocated, not file length, and a sparse file
            // counts for less than its size.
            const std::uint64_t allocated = static_cast<std::uint64_t>(e.status.st_blocks) * 512;
            // The order of the cases matters: a failed entry has a zeroed status and must be
            // caught first. Directories are queued without adding their own blocks. For two links
            // to one 4096-byte file, the first insert succeeds and adds 4096, the second finds the
            // pair present and only sends a note.
            if (e.error) note({Kind::EntryFailed, directory, e.name, entry, e.error});
            else if (S_ISDIR(e.status.st_mode)) queue.push_back(directory + "/" + std::string(e.name));
            else if (e.status.st_nlink == 1 || linked.insert({e.status.st_dev, e.status.st_ino}).second) total += allocated;
            else note({Kind::HardLinkSkipped, directory, e.name, entry, 0});
            ++entry;
        });
        // What was counted before the read failed stays in the total, and `entry` tells how many
        // entries had been visited.
        if (!counted) note({Kind::DirectoryUnreadable, directory, {}, entry, static_cast<int>(counted.error().code())});
    }
    return total;
}

Result<void> renameItem(std::string_view fromDevicePath, std::string_view toDevicePath) {
    if (::rename(host(fromDevicePath).c_str(), host(toDevicePath).c_str()) != 0)
        return fail(Error::posix(errno, "rename of " + std::string(fromDevicePath) + " to " + std::string(toDevicePath)));
    return {};
}

Result<void> setOwnerOfItem(std::string_view devicePath, uid_t uid, gid_t gid) {
    if (::lchown(host(devicePath).c_str(), uid, gid) != 0) return fail(failure(errno, "lchown", devicePath));
    return {};
}

Result<void> setModeOfItem(std::string_view devicePath, mode_t mode) {
    const std::string path = host(devicePath);
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return {};
    // Saved because the lstat below may overwrite errno, and the error reported must be that of
    // the mode change.
    const int error = errno;
    if (error == EOPNOTSUPP) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
    }
    return fail(failure(error, "lchmod", devicePath));
}

Result<UniqueFd> openItem(std::string_view devicePath, int flags) {
    UniqueFd fd(::open(host(devicePath).c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fail(failure(errno, "open", devicePath));
    return fd;
}

Result<void> checkAccess(std::string_view devicePath, int mode) {
    if (::faccessat(AT_FDCWD, host(devicePath).c_str(), mode, AT_EACCESS) != 0) return fail(failure(errno, "faccessat", devicePath));
    return {};
}

Result<void> checkAccessOf(BorrowedFd item, int mode) {
    // With AT_EMPTY_PATH the empty name stands for the descriptor itself, so no path is looked up
    // again.
    if (::faccessat(item.get(), "", mode, AT_EACCESS | AT_EMPTY_PATH) != 0) return fail(Error::posix(errno, "faccessat"));
    return {};
}

Result<void> setOwnerAt(BorrowedFd parent, const std::string& name, uid_t uid, gid_t gid) {
    if (::fchownat(parent.get(), name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(Error::posix(errno, "lchown of " + name));
    return {};
}

Result<void> setModeAt(BorrowedFd parent, const std::string& name, mode_t mode) {
    // The descriptor pins one inode, so the type check and the mode change concern the same item
    // even if the name is reused in between. fchmod refuses O_PATH descriptors, hence the detour
    // through /proc.
    UniqueFd item(::openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!item.valid() || ::fstat(item.get(), &st) != 0) return fail(Error::posix(errno, "lchmod of " + name));
    if (S_ISLNK(st.st_mode)) return {};
    // The magic link leads to the entry's own inode, whatever its name now points at.
    if (::chmod(("/proc/self/fd/" + std::to_string(item.get())).c_str(), mode) != 0)
        return fail(Error::posix(errno, "lchmod of " + name));
    return {};
}

Result<void> replaceWithPrivateCopy(BorrowedFd parent, const std::string& name) {
    // The copy is made in the same folder because rename works only within one file system.
    const std::string temporary = "." + name + ".private-copy";
    // Takes the errno as an argument, so it is read before the unlink here can change it.
    const auto failed = [&](int e) {
        (void)::unlinkat(parent.get(), temporary.c_str(), 0);
        return fail(Error::posix(e, "private copy of " + name));
    };
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe; the type check
    // below then rejects it.
    UniqueFd src(::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!src.valid() || ::fstat(src.get(), &st) != 0) return fail(Error::posix(errno, "private copy of " + name));
    if (!S_ISREG(st.st_mode)) return fail(Error::posix(EINVAL, "private copy of " + name));
    UniqueFd dst(::openat(parent.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!dst.valid()) return failed(errno);
    if (int error = copyData(src.get(), dst.get(), Clone::Never)) return failed(error);
    copyAttributes(src.get(), dst.get());
    copyOwnerModeTimes(dst.get(), st);
    // Data, attributes, owner and mode are complete by now, so anyone opening the name gets either
    // the old file or the finished copy. The other links still lead to the old inode.
    if (::renameat(parent.get(), temporary.c_str(), parent.get(), name.c_str()) != 0) return failed(errno);
    return {};
}

// A longer link is cut without an error: with a limit of 4, "abcdef" comes back as "abcd". A
// result of exactly `limit` bytes may therefore be incomplete.
Result<std::string> readLink(std::string_view devicePath, std::size_t limit) {
    std::string content(limit, '\0');
    const ssize_t n = ::readlink(host(devicePath).c_str(), content.data(), content.size());
    if (n < 0) return fail(failure(errno, "readlink", devicePath));
    content.resize(static_cast<std::size_t>(n));
    return content;
}

Result<void> makeSymbolicLink(std::string_view content, std::string_view linkDevicePath) {
    // Only the link's own location is turned into a host path; the content is stored as given.
    if (::symlink(std::string(content).c_str(), host(linkDevicePath).c_str()) != 0)
        return fail(failure(errno, "symlink", linkDevicePath));
    return {};
}

namespace {
std::string attributeName(std::string_view name) { return "user." + std::string(name); }
}  // namespace

// Unlike readLink, a value longer than a non-zero `limit` is not cut but fails with ERANGE.
Result<std::vector<std::uint8_t>> extendedAttribute(std::string_view devicePath, std::string_view name, std::size_t limit) {
    std::vector<std::uint8_t> value(limit);
    const ssize_t n = ::lgetxattr(host(devicePath).c_str(), attributeName(name).c_str(), value.data(), value.size());
    if (n < 0) return fail(failure(errno, "getxattr", devicePath));
    value.resize(static_cast<std::size_t>(n));
    return value;
}

Result<std::size_t> extendedAttributeSize(std::string_view devicePath, std::string_view name) {
    // A null buffer of size zero asks for the length alone. The value can change before it is
    // read, so the size is only a hint for the limit.
    const ssize_t n = ::lgetxattr(host(devicePath).c_str(), attributeName(name).c_str(), nullptr, 0);
    if (n < 0) return fail(failure(errno, "getxattr", devicePath));
    return static_cast<std::size_t>(n);
}

Result<void> setExtendedAttribute(std::string_view devicePath, std::string_view name, std::span<const std::uint8_t> value) {
    // Flags of 0 create the attribute or replace an existing one.
    if (::lsetxattr(host(devicePath).c_str(), attributeName(name).c_str(), value.data(), value.size(), 0) != 0)
        return fail(failure(errno, "setxattr", devicePath));
    return {};
}

ResolvedPath resolveDevicePath(std::string_view devicePath) {
    auto whole = realDevicePath(devicePath);
    if (whole) return {*whole, 0};
    // The error of the full path is the one returned, whichever prefix resolves later.
    const int error = static_cast<int>(whole.error().code());
    std::string path(devicePath);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Drops one component at a time from the right until a prefix resolves. If only "/a" exists
    // and is a link to "/x", then "/a/b/c" fails, "/a/b" fails, "/a" gives "/x", and the result is
    // "/x/b/c".
    for (auto slash = path.find_last_of('/'); slash != std::string::npos; slash = path.find_last_of('/', slash - 1)) {
        const std::string prefix = slash == 0 ? "/" : path.substr(0, slash);
        if (auto real = realDevicePath(prefix)) {
            const std::string rest = path.substr(slash + 1);
            // The root already ends in a slash, so adding another would give "//rest".
            return {*real == "/" ? "/" + rest : *real + "/" + rest, error};
        }
        // Needed to end the loop: `slash - 1` would wrap around at 0 and the search would start
        // again from the end of the path.
        if (slash == 0) break;
    }
    return {path, error};
}

bool linkDepthStaysWithin(std::string_view path, int start, int* end) {
    if (path.empty()) return false;
    int depth = start;
    for (std::size_t at = 0; at <= path.size();) {
        auto next = path.find('/', at);
        if (next == std::string_view::npos) next = path.size();
        const std::string_view c = path.substr(at, next - at);
        if (c == "..") --depth;
        else if (!c.empty() && c != ".") ++depth;
        // Checked after every component, not just at the end: from 1, "a/../../b" goes 2, 1, 0 and
        // is refused although "b" would bring it back to 1. "a/../b" goes 2, 1, 2 and passes.
        if (depth < start) return false;
        at = next + 1;
    }
    // Written only on success; after a false return `*end` keeps its earlier value.
    if (end) *end = depth;
    return true;
}

}  // namespace common::fs
