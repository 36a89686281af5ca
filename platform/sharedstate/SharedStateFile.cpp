#include "platform/sharedstate/SharedStateFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::sharedstate {

namespace {

std::mutex& processLock() {
    static std::mutex* const mutex = new std::mutex();  // flock does not order this process's threads
    return *mutex;
}

common::Result<std::filesystem::path> folderPath(const std::string& folder) {
    const auto path = common::fs::sharedPlatformStateDir() / folder;
    TRY(common::fs::makeDirectories(path.parent_path()));
    TRY(makeOpenToAll(path, true));
    return path;
}

// Holds the cross-process lock for its lifetime.
class FileLock {
public:
    static common::Result<FileLock> take(const std::filesystem::path& path, int operation) {
        TRY(makeOpenToAll(path, false));
        common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.valid()) return common::fail(common::Error::posix(errno, "open " + path.string()));
        while (::flock(fd.get(), operation) != 0)
            if (errno != EINTR) return common::fail(common::Error::posix(errno, "lock " + path.string()));
        return FileLock(std::move(fd));
    }

private:
    explicit FileLock(common::UniqueFd fd) : fd_(std::move(fd)) {}
    common::UniqueFd fd_;
};

common::Result<common::Dictionary> readDictionary(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return common::Dictionary{};
    TRY_ASSIGN(common::Value value, common::plist::readFile(path));
    if (!value.isDictionary())
        return common::fail(common::PlatformError::Malformed, path.string() + " does not hold a dictionary");
    return std::move(*value.dictionary());
}

}  // namespace

// Makes the folder or empty file at `path` open to every user unless it is there already. It is
// made under a name of its own and moved into place once its mode is set: made in place, it
// would be the creator's umask narrowed mode for a moment, and a process of another user that
// met it then could not write its change.
common::Result<void> makeOpenToAll(const std::filesystem::path& path, bool folder) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) return {};
    if (errno != ENOENT) return common::fail(common::Error::posix(errno, "stat " + path.string()));
    static std::atomic<unsigned> made{0};
    const std::string staging = path.string() + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    if (folder) {
        if (::mkdir(staging.c_str(), 0700) != 0) return common::fail(common::Error::posix(errno, "mkdir " + staging));
    } else {
        common::UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) return common::fail(common::Error::posix(errno, "create " + staging));
    }
    auto discard = [&] { folder ? ::rmdir(staging.c_str()) : ::unlink(staging.c_str()); };
    if (::chmod(staging.c_str(), folder ? 0777 : 0666) != 0) {
        const int error = errno;
        discard();
        return common::fail(common::Error::posix(error, "chmod " + staging));
    }
    // Another process that made it first wins; its copy is as open as this one.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        discard();
        if (error != EEXIST) return common::fail(common::Error::posix(error, "rename to " + path.string()));
    }
    return {};
}


common::Result<common::Dictionary> SharedStateFile::read() const {
    TRY_ASSIGN(const auto folder, folderPath(folder_));
    std::lock_guard inProcess(processLock());
    TRY_ASSIGN(FileLock lock, FileLock::take(folder / (file_ + ".lock"), LOCK_SH));
    return readDictionary(folder / file_);
}

common::Result<void> SharedStateFile::update(const std::function<common::Result<void>(common::Dictionary&)>& change) const {
    TRY_ASSIGN(const auto folder, folderPath(folder_));
    std::lock_guard inProcess(processLock());
    TRY_ASSIGN(FileLock lock, FileLock::take(folder / (file_ + ".lock"), LOCK_EX));
    TRY_ASSIGN(common::Dictionary state, readDictionary(folder / file_));
    TRY(change(state));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(common::Value(std::move(state))));
    return common::fs::writeFileAtomically(folder / file_, bytes, 0666);
}

}  // namespace platform::sharedstate
