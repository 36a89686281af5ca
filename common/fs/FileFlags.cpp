/*
 * Translates between the user-immutable flag and the Linux inode flag FS_IMMUTABLE_FL. The path
 * forms and the folder-relative forms share two helpers, which first look at the entry without
 * following a link, then open it and use ioctl on the descriptor.
 */
#include "common/fs/FileFlags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace common::fs {

namespace {

// Reading access is enough for both ioctls, and an immutable file could not be opened for writing
// to clear its flag. O_NONBLOCK keeps a FIFO from stalling the open.
Result<UniqueFd> openForFlags(int directory, const std::string& name) {
    UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return fail(Error::posix(errno, "opening " + name + " for its flags"));
    return fd;
}

Result<std::uint32_t> flagsAt(int directory, const std::string& name) {
    struct stat st {};
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(Error::posix(errno, "stat " + name));
    // Answered before the open, which would fail on a link because of O_NOFOLLOW.
    if (S_ISLNK(st.st_mode)) return 0u;
    TRY_ASSIGN(UniqueFd fd, openForFlags(directory, name));
    int linuxFlags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &linuxFlags) != 0) {
        // A file system without inode flags reads as having none set; setFlagsAt reports the same
        // errors as failures.
        if (errno == ENOTTY || errno == EOPNOTSUPP) return 0u;
        return fail(Error::posix(errno, "reading the flags of " + name));
    }
    return (linuxFlags & FS_IMMUTABLE_FL) ? kUserImmutable : 0u;
}

Result<void> setFlagsAt(int directory, const std::string& name, std::uint32_t flags) {
    struct stat st {};
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(Error::posix(errno, "stat " + name));
    if (S_ISLNK(st.st_mode)) return fail(Error::posix(EOPNOTSUPP, "a symbolic link has no flags"));
    TRY_ASSIGN(UniqueFd fd, openForFlags(directory, name));
    int linuxFlags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &linuxFlags) != 0) return fail(Error::posix(errno, "reading the flags of " + name));
    // Changes one bit and keeps the others the file system has set: 0x80000 becomes 0x80010 when
    // setting, and 0x80000 again when clearing. Bits of `flags` other than kUserImmutable are
    // ignored.
    const int wanted = (flags & kUserImmutable) ? (linuxFlags | FS_IMMUTABLE_FL) : (linuxFlags & ~FS_IMMUTABLE_FL);
    // Skips the write when nothing changes, so clearing a flag that is not set does not depend on
    // the right to set flags.
    if (wanted != linuxFlags && ::ioctl(fd.get(), FS_IOC_SETFLAGS, &wanted) != 0)
        return fail(Error::posix(errno, "setting the flags of " + name));
    return {};
}

}  // namespace

Result<std::uint32_t> fileFlags(const std::filesystem::path& host) {
    // AT_FDCWD resolves a relative path from the working directory and has no effect on an
    // absolute one.
    return flagsAt(AT_FDCWD, host.string());
}

Result<void> setFileFlags(const std::filesystem::path& host, std::uint32_t flags) {
    return setFlagsAt(AT_FDCWD, host.string(), flags);
}

Result<std::uint32_t> fileFlagsAt(BorrowedFd directory, const std::string& name) { return flagsAt(directory.get(), name); }

Result<void> setFileFlagsAt(BorrowedFd directory, const std::string& name, std::uint32_t flags) {
    return setFlagsAt(directory.get(), name, flags);
}

}  // namespace common::fs
