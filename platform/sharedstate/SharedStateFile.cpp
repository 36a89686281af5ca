#include "platform/sharedstate/SharedStateFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    TRY(common::fs::makeWhenReady(path, true, 0777));
    return path;
}

// Holds the cross-process lock for its lifetime.
class FileLock {
public:
    static common::Result<FileLock> take(const std::filesystem::path& path, int operation) {
        TRY(common::fs::makeWhenReady(path, false, 0666));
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
