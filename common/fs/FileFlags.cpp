#include "common/fs/FileFlags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace common::fs {

namespace {

Result<UniqueFd> openForFlags(const std::filesystem::path& host) {
    UniqueFd fd(::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return fail(Error::posix(errno, "opening " + host.string() + " for its flags"));
    return fd;
}

}  // namespace

Result<std::uint32_t> fileFlags(const std::filesystem::path& host) {
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return fail(Error::posix(errno, "stat " + host.string()));
    if (S_ISLNK(st.st_mode)) return 0u;
    TRY_ASSIGN(UniqueFd fd, openForFlags(host));
    int linuxFlags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &linuxFlags) != 0) {
        if (errno == ENOTTY || errno == EOPNOTSUPP) return 0u;
        return fail(Error::posix(errno, "reading the flags of " + host.string()));
    }
    return (linuxFlags & FS_IMMUTABLE_FL) ? kUserImmutable : 0u;
}

Result<void> setFileFlags(const std::filesystem::path& host, std::uint32_t flags) {
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return fail(Error::posix(errno, "stat " + host.string()));
    if (S_ISLNK(st.st_mode)) return fail(Error::posix(EOPNOTSUPP, "a symbolic link has no flags"));
    TRY_ASSIGN(UniqueFd fd, openForFlags(host));
    int linuxFlags = 0;
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &linuxFlags) != 0)
        return fail(Error::posix(errno, "reading the flags of " + host.string()));
    const int wanted = (flags & kUserImmutable) ? (linuxFlags | FS_IMMUTABLE_FL) : (linuxFlags & ~FS_IMMUTABLE_FL);
    if (wanted != linuxFlags && ::ioctl(fd.get(), FS_IOC_SETFLAGS, &wanted) != 0)
        return fail(Error::posix(errno, "setting the flags of " + host.string()));
    return {};
}

}  // namespace common::fs
