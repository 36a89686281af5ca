/*
 * Takes a path or an open descriptor through stat or fstat, packs the identity, size and times
 * into a FileStamp, and decides from the wall clock whether the change time is old enough to rely
 * on.
 */
#include "common/fs/FileStamp.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>

namespace common::fs {

namespace {

// Far above one tick of the kernel's coarse clock (10 ms at the slowest common rate).
constexpr std::int64_t kSettleNanos = 100'000'000;

std::int64_t nanos(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileStamp stampFromStat(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    FileStamp stamp{true,      mode_t(st.st_mode & S_IFMT), st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim),
                    nanos(st.st_ctim), false};
    // A change 150 ms ago counts as settled; one 50 ms ago does not, nor does one whose time lies
    // ahead of the clock.
    stamp.settled = stamp.changedNanos < nanos(now) - kSettleNanos;
    return stamp;
}

}  // namespace

bool FileStamp::isRegularFile() const { return exists && S_ISREG(type); }
bool FileStamp::isDirectory() const { return exists && S_ISDIR(type); }

Result<FileStamp> stampOf(const std::filesystem::path& host) {
    struct stat st{};
    if (::stat(host.c_str(), &st) != 0) {
        // There is no change time to wait out here: creating the file later flips `exists`, which
        // already breaks the comparison.
        if (errno == ENOENT || errno == ENOTDIR) return FileStamp{.settled = true};
        return fail(Error::posix(errno, "stat " + host.string()));
    }
    return stampFromStat(st);
}

Result<FileStamp> stampOf(BorrowedFd fd) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(Error::posix(errno, "fstat"));
    return stampFromStat(st);
}

}  // namespace common::fs
