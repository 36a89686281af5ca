#include "libs/holletcontainer/HLTFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileFlags.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/device/Device.h"
#include "platform/device/ProtectedFile.h"

namespace hollet {

using common::BorrowedFd;
using common::Result;
using common::UniqueFd;

namespace {

std::atomic<int> gRenameErrorForTesting{0};

const char* describe(int deviceErrno) { return common::deviceErrnoString(deviceErrno); }
std::string hostOf(const std::string& path) { return common::fs::hostPath(path).string(); }

// ---- removal ----

// The removal's error slot: the first number recorded wins.
struct Removal {
    int slot = 0;
    void record(int number) {
        if (slot == 0) slot = number;
    }
};

// What the removal library's error callback does for an item it could not remove.
void itemFailed(Removal& removal, BorrowedFd parent, const std::string& name, const std::string& path, int error) {
    if (error == 2) return removal.record(2);
    HLT_LOG(kLogError, "removefile hit error for %s : %s", path, describe(error));
    if (error != 1) return removal.record(error);
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        HLT_LOG(kLogError, "Failed to stat %s before unsetting UF_IMMUTABLE: %s", path, describe(common::lastDeviceErrno()));
        return removal.record(1);
    }
    auto flags = common::fs::fileFlagsAt(parent, name);
    if (!flags || !(*flags & common::fs::kUserImmutable)) return removal.record(1);
    if (auto cleared = common::fs::setFileFlagsAt(parent, name, *flags & ~common::fs::kUserImmutable); !cleared) {
        HLT_LOG(kLogError, "Failed to lchflags %s: %s", path, describe(static_cast<int>(cleared.error().code())));
        return removal.record(1);
    }
    HLT_LOG(kLogNotice, "Unset UF_IMMUTABLE on %s", path);
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0) {
        HLT_LOG(kLogError, "unlink of %s failed: %s", path, describe(common::lastDeviceErrno()));
        removal.record(1);
    }
}

void removeAt(Removal& removal, BorrowedFd parent, const std::string& name, const std::string& path) {
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) itemFailed(removal, parent, name, path, common::lastDeviceErrno());
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        UniqueFd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.valid()) {
            std::vector<std::string> children;
            if (DIR* stream = ::fdopendir(::dup(dir.get()))) {
                while (dirent* d = ::readdir(stream)) {
                    std::string_view n = d->d_name;
                    if (n != "." && n != "..") children.emplace_back(n);
                }
                ::closedir(stream);
            }
            for (const std::string& child : children) removeAt(removal, dir.borrow(), child, path + "/" + child);
        }
        if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0)
            itemFailed(removal, parent, name, path, common::lastDeviceErrno());
        return;
    }
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0) itemFailed(removal, parent, name, path, common::lastDeviceErrno());
}

// ---- copy ----

void copyAttributes(int from, int to) {
    char names[8192];
    const ssize_t n = ::flistxattr(from, names, sizeof names);
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[65536];
        const ssize_t size = ::fgetxattr(from, names + at, value, sizeof value);
        if (size >= 0) (void)::fsetxattr(to, names + at, value, static_cast<std::size_t>(size), 0);
    }
}

void copyOwnerModeTimes(int to, const struct stat& st) {
    (void)::fchown(to, st.st_uid, st.st_gid);
    (void)::fchmod(to, st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(to, times);
}

int copyAt(BorrowedFd srcParent, const std::string& srcName, BorrowedFd dstParent, const std::string& dstName) {
    struct stat st {};
    if (::fstatat(srcParent.get(), srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        UniqueFd src(::openat(srcParent.get(), srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!src.valid()) return errno;
        if (::mkdirat(dstParent.get(), dstName.c_str(), 0700) != 0) return errno;
        UniqueFd dst(::openat(dstParent.get(), dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dst.valid()) return errno;
        std::vector<std::string> children;
        if (DIR* stream = ::fdopendir(::dup(src.get()))) {
            while (dirent* d = ::readdir(stream)) {
                std::string_view n = d->d_name;
                if (n != "." && n != "..") children.emplace_back(n);
            }
            ::closedir(stream);
        }
        for (const std::string& child : children)
            if (int error = copyAt(src.borrow(), child, dst.borrow(), child)) return error;
        copyAttributes(src.get(), dst.get());
        copyOwnerModeTimes(dst.get(), st);
        return 0;
    }
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlinkat(srcParent.get(), srcName.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        target.resize(static_cast<std::size_t>(n));
        if (::symlinkat(target.c_str(), dstParent.get(), dstName.c_str()) != 0) return errno;
        (void)::fchownat(dstParent.get(), dstName.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        UniqueFd from(::openat(srcParent.get(), srcName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        UniqueFd to(::openat(dstParent.get(), dstName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (from.valid() && to.valid()) {
            const std::string a = "/proc/self/fd/" + std::to_string(from.get()), b = "/proc/self/fd/" + std::to_string(to.get());
            char names[8192];
            const ssize_t list = ::listxattr(a.c_str(), names, sizeof names);
            for (ssize_t at = 0; at < list; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
                char value[65536];
                const ssize_t size = ::getxattr(a.c_str(), names + at, value, sizeof value);
                if (size >= 0) (void)::setxattr(b.c_str(), names + at, value, static_cast<std::size_t>(size), 0);
            }
        }
        return 0;
    }
    if (!S_ISREG(st.st_mode)) return EOPNOTSUPP;
    UniqueFd src(::openat(srcParent.get(), srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!src.valid()) return errno;
    UniqueFd dst(::openat(dstParent.get(), dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!dst.valid()) return errno;
    for (;;) {
        const ssize_t n = ::copy_file_range(src.get(), nullptr, dst.get(), nullptr, 1 << 20, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
    }
    copyAttributes(src.get(), dst.get());
    copyOwnerModeTimes(dst.get(), st);
    return 0;
}

// The directory holding a host path, opened to reach its entry without following a link.
Result<UniqueFd> openParent(const std::string& host) {
    const std::string parent = deletingLastPathComponent(host);
    UniqueFd fd(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return common::fail(common::Error::posix(errno, "opening " + parent));
    return fd;
}

}  // namespace

HLTFileManager& HLTFileManager::defaultManager() {
    static HLTFileManager* const instance = new HLTFileManager();  // stateless, lives for the process
    return *instance;
}

void HLTFileManager::setRenameErrorForTesting(int linuxErrno) { gRenameErrorForTesting.store(linuxErrno); }

Result<void> HLTFileManager::removeItemAtURL(const std::string& path) const {
    if (path.empty()) return common::fail(HLT_POSIX_ERROR(14, "nil url passed to -removeItemAtURL:error:"));
    const std::string host = hostOf(path);
    Removal removal;
    auto parent = openParent(host);
    if (!parent) {
        if (isPosixError(parent.error(), 2)) return {};
        removal.record(static_cast<int>(parent.error().code()));
    } else {
        removeAt(removal, parent->borrow(), lastPathComponent(host), path);
    }
    if (removal.slot == 0 || removal.slot == 2) return {};
    return common::fail(HLT_POSIX_ERROR(removal.slot, "removefile of %@ failed: %s", path, describe(removal.slot)));
}

namespace {

// A new directory's class (-1: none given) and owner (0: left as made), through its descriptor.
Result<void> classAndOwner(BorrowedFd dir, const std::string& path, uid_t owner, int protectionClass) {
    if (protectionClass != -1) {
        if (auto set = platform::device::setProtectionClassNow(dir, protectionClass, platform::device::Device::shared()); !set) {
            const int error = static_cast<int>(set.error().code());
            return common::fail(HLT_POSIX_ERROR(error, "Failed to setclass(%d) on directory %s: %s", protectionClass, path,
                                                describe(error)));
        }
    }
    if (owner != 0 && ::fchown(dir.get(), owner, owner) != 0) {
        const int error = common::lastDeviceErrno();
        return common::fail(HLT_POSIX_ERROR(error, "Failed to chown(%d,%d) %s: %s", owner, owner, path, describe(error)));
    }
    return {};
}

}  // namespace

Result<void> HLTFileManager::createDirectoryAtURL(const std::string& path, bool intermediates, mode_t mode, uid_t owner,
                                                  int protectionClass) const {
    const std::string host = hostOf(path);
    if (intermediates) {
        std::string partial;
        for (const std::string& c : pathComponents(host)) {
            partial = partial.empty() ? c : urlByAppending(partial, c);
            if (::mkdir(partial.c_str(), mode) == 0) {
                (void)::chmod(partial.c_str(), mode);
            } else if (errno != EEXIST) {
                const int error = common::lastDeviceErrno();
                return common::fail(HLT_POSIX_ERROR(error, "mkpath_np of %s failed: %s", path, describe(error)));
            }
        }
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            const int error = ::stat(host.c_str(), &st) != 0 ? common::lastDeviceErrno() : common::device_errno::kNotDirectory;
            return common::fail(HLT_POSIX_ERROR(error, "mkpath_np of %s failed: %s", path, describe(error)));
        }
    } else if (::mkdir(host.c_str(), mode) == 0) {
        (void)::chmod(host.c_str(), mode);
    } else if (errno != EEXIST) {
        const int error = common::lastDeviceErrno();
        return common::fail(HLT_POSIX_ERROR(error, "mkdir of %s failed: %s", path, describe(error)));
    }
    if (protectionClass == -1 && owner == 0) return {};
    UniqueFd dir(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        const int error = common::lastDeviceErrno();
        return common::fail(HLT_POSIX_ERROR(error, "opendir of %s failed: %s", path, describe(error)));
    }
    return classAndOwner(dir.borrow(), path, owner, protectionClass);
}

Result<UniqueFd> HLTFileManager::createDirectoryBeneath(BorrowedFd parent, const std::string& relative, mode_t mode,
                                                        uid_t owner, int protectionClass) const {
    UniqueFd current(::fcntl(parent.get(), F_DUPFD_CLOEXEC, 0));
    for (const std::string& c : pathComponents(relative)) {
        if (c == "/" || c == "." || c == "..")
            return common::fail(HLT_POSIX_ERROR(22, "mkdir of %s failed: %s", relative, describe(22)));
        const bool made = ::mkdirat(current.get(), c.c_str(), mode) == 0;
        if (!made && errno != EEXIST) {
            const int error = common::lastDeviceErrno();
            return common::fail(HLT_POSIX_ERROR(error, "mkdir of %s failed: %s", relative, describe(error)));
        }
        UniqueFd next(::openat(current.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            const int error = common::lastDeviceErrno();
            return common::fail(HLT_POSIX_ERROR(error, "opendir of %s failed: %s", relative, describe(error)));
        }
        if (made) (void)::fchmod(next.get(), mode);
        current = std::move(next);
    }
    TRY(classAndOwner(current.borrow(), relative, owner, protectionClass));
    return current;
}

Result<void> HLTFileManager::copy(const std::string& source, const std::string& destination, bool failIfSourceMissing) const {
    const std::string srcHost = hostOf(source), dstHost = hostOf(destination);
    struct stat st {};
    if (!failIfSourceMissing && ::lstat(srcHost.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        const int error = common::lastDeviceErrno();
        return common::fail(HLT_POSIX_ERROR(error, "stat of %@ failed: %s", source, describe(error)));
    }
    auto srcParent = openParent(srcHost);
    auto dstParent = openParent(dstHost);
    int error = !srcParent ? ENOENT : !dstParent ? ENOENT : 0;
    if (!error) error = copyAt(srcParent->borrow(), lastPathComponent(srcHost), dstParent->borrow(), lastPathComponent(dstHost));
    if (!error) return {};
    const int device = common::deviceErrno(error);
    return common::fail(HLT_POSIX_ERROR(device, "copyfile of %@ to %@ failed: %s", source, destination, describe(device)));
}

Result<void> HLTFileManager::move(const std::string& source, const std::string& destination, bool failIfSourceMissing) const {
    const std::string srcHost = hostOf(source), dstHost = hostOf(destination);
    struct stat st {};
    if (!failIfSourceMissing && ::lstat(srcHost.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        const int error = common::lastDeviceErrno();
        return common::fail(HLT_POSIX_ERROR(error, "stat of %@ failed: %s", source, describe(error)));
    }
    int renameError = gRenameErrorForTesting.load();
    if (renameError == 0 && ::rename(srcHost.c_str(), dstHost.c_str()) == 0) return {};
    if (renameError == 0) renameError = errno;
    if (renameError == EXDEV) {
        TRY(copy(source, destination, true));
        if (auto removed = removeItemAtURL(source); !removed)
            HLT_LOG(kLogError, "Failed to remove move source after copy at %@ : %@", source, removed.error().description());
        return {};
    }
    const int device = common::deviceErrno(renameError);
    return common::fail(HLT_POSIX_ERROR(device, "rename of %@ to %@ failed: %s", source, destination, describe(device)));
}

Result<void> HLTFileManager::copyItemAtURL(const std::string& s, const std::string& d) const { return copy(s, d, true); }
Result<void> HLTFileManager::moveItemAtURL(const std::string& s, const std::string& d) const { return move(s, d, true); }
Result<void> HLTFileManager::copyItemIfExistsAtURL(const std::string& s, const std::string& d) const { return copy(s, d, false); }
Result<void> HLTFileManager::moveItemIfExistsAtURL(const std::string& s, const std::string& d) const { return move(s, d, false); }

Result<std::string> HLTFileManager::createTemporaryDirectoryInDirectoryURL(const std::string& directory,
                                                                           const std::string& prefix) const {
    std::string pattern = hostOf(urlByAppending(directory, prefix + "XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        const int error = common::lastDeviceErrno();
        return common::fail(HLT_POSIX_ERROR(error, "Failed to create temp dir at path %s : %s", pattern, describe(error)));
    }
    return common::fs::devicePathOf(pattern).value_or(pattern);
}

Result<void> HLTFileManager::traverseDirectory(const std::string& path, const WalkVisit& visit) const {
    std::optional<common::Error> slot;
    std::optional<common::Error> failure;
    auto walked = common::fs::walkTree(hostOf(path), [&](const common::fs::WalkEntry& entry) {
        if (entry.kind == common::fs::WalkEntryKind::StatusUnavailable) {
            failure = HLT_POSIX_ERROR(entry.error, "Error for path %s: %s", path, describe(entry.error));
            return false;
        }
        if (visit(entry, slot)) return true;
        failure = slot.value_or(common::Error());
        return false;
    });
    if (!walked) {
        const int error = static_cast<int>(walked.error().code());
        return common::fail(HLT_POSIX_ERROR(error, "fts_open failed for %s with error %s", path, describe(error)));
    }
    if (failure) return common::fail(*failure);
    return {};
}

Result<std::vector<std::string>> HLTFileManager::urlsForItemsInDirectoryAtURL(const std::string& directory) const {
    const std::string host = hostOf(directory);
    DIR* stream = ::opendir(host.c_str());
    if (!stream) {
        const int error = common::lastDeviceErrno();
        if (error != 2) HLT_LOG(kLogError, "opendir of %s failed: %s", directory, describe(error));
        return common::fail(HLT_POSIX_ERROR(error, "_IterateDirectory for %@ returned %s", directory, describe(error)));
    }
    std::vector<std::string> items;
    errno = 0;
    while (dirent* d = ::readdir(stream)) {
        if (d->d_name[0] != '.') items.push_back(urlByAppending(directory, d->d_name));
        errno = 0;
    }
    const int readError = errno ? common::lastDeviceErrno() : 0;
    ::closedir(stream);
    if (readError)
        return common::fail(HLT_POSIX_ERROR(readError, "_IterateDirectory for %@ returned %s", directory, describe(readError)));
    return items;
}

bool HLTFileManager::itemExistsAtURL(const std::string& path) const {
    struct stat st {};
    if (::lstat(hostOf(path).c_str(), &st) == 0) return true;
    if (errno != ENOENT) HLT_LOG(kLogError, "Failed to determine if %@ exists: %s", path, describe(common::lastDeviceErrno()));
    return false;
}

bool HLTFileManager::itemDoesNotExistAtURL(const std::string& path) const {
    struct stat st {};
    if (::lstat(hostOf(path).c_str(), &st) == 0) return false;
    if (errno == ENOENT) return true;
    HLT_LOG(kLogError, "Failed to determine if %@ exists: %s", path, describe(common::lastDeviceErrno()));
    return false;
}

bool HLTFileManager::isSymbolicLinkAtURL(const std::string& path) const {
    struct stat st {};
    return ::lstat(hostOf(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void HLTFileManager::printDirectoryStructureAtURL(const std::string& path) const {
    auto walked = common::fs::walkTree(hostOf(path), [&](const common::fs::WalkEntry& e) {
        using K = common::fs::WalkEntryKind;
        const std::string device = common::fs::devicePathOf(e.path).value_or(e.path.string());
        switch (e.kind) {
        case K::DirectoryAfter: break;
        case K::DirectoryBefore:
        case K::File:
        case K::SymbolicLink:
        case K::Other: HLT_LOG(kLogError, "\tOrphaned File: %s", device); break;
        default: HLT_LOG(kLogError, "FTS returned error for %s : %s", device, describe(e.error)); break;
        }
        return true;
    });
    if (!walked)
        HLT_LOG(kLogError, "fts_open failed for %@ : %s", path, describe(static_cast<int>(walked.error().code())));
}

}  // namespace hollet
