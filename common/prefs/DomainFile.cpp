#include "common/prefs/DomainFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "common/core/Fd.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"

namespace common::prefs {

namespace {

const Log kDomainFileLog{"com.tamsor.platform", "preferences"};

// Domain files hold what their user keeps to themselves.
constexpr mode_t kFileMode = 0600;

FileIdentity identityFromStat(const struct stat& st) {
    return FileIdentity{true, st.st_dev, st.st_ino, st.st_size,
                        std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Result<FileIdentity> identityOf(const std::filesystem::path& host) {
    struct stat st{};
    if (::stat(host.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileIdentity{};
        return fail(Error::posix(errno, "stat " + host.string()));
    }
    return identityFromStat(st);
}

Result<FileIdentity> identityOf(BorrowedFd fd) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(Error::posix(errno, "fstat"));
    return identityFromStat(st);
}

// Holds an exclusive flock on "<file>.lock" for its lifetime.
class FileLock {
public:
    static Result<FileLock> acquire(const std::filesystem::path& file, std::optional<FileOwner> owner) {
        std::filesystem::path path = file;
        path += ".lock";
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
        if (!fd.valid()) return fail(Error::posix(errno, "open " + path.string()));
        if (owner && ::geteuid() == 0) (void)!::fchown(fd.get(), owner->uid, owner->gid);
        while (::flock(fd.get(), LOCK_EX) != 0)
            if (errno != EINTR) return fail(Error::posix(errno, "lock " + path.string()));
        return FileLock(std::move(fd));
    }

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

std::shared_ptr<DomainFile> DomainFile::shared(const std::filesystem::path& host, std::optional<FileOwner> owner) {
    static std::mutex mutex;
    static auto* const files = new std::map<std::filesystem::path, std::weak_ptr<DomainFile>>();
    std::lock_guard lock(mutex);
    std::weak_ptr<DomainFile>& slot = (*files)[host];
    std::shared_ptr<DomainFile> file = slot.lock();
    if (!file) {
        file = std::make_shared<DomainFile>(host, owner);
        slot = file;
    }
    return file;
}

DomainFile::DomainFile(std::filesystem::path host, std::optional<FileOwner> owner)
    : host_(std::move(host)), owner_(owner) {}

Result<DomainFile::Contents> DomainFile::readCurrent() const {
    Contents contents;
    UniqueFd fd(::open(host_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) return contents;
        return fail(Error::posix(errno, "open " + host_.string()));
    }
    // The identity of the very file read, so a rename racing the read is caught by the next one.
    TRY_ASSIGN(contents.identity, identityOf(fd.borrow()));
    TRY_ASSIGN(Bytes bytes, fs::readAll(fd.borrow()));
    Result<Value> value = plist::read(bytes);
    if (value && value->dictionary()) {
        contents.values = std::move(*value->dictionary());
        return contents;
    }
    kDomainFileLog.error("Preferences file %{public}s is not a readable dictionary (%{public}s); reading it as empty",
               host_.string(), value ? std::string("not a dictionary") : value.error().description());
    contents.unreadable = true;
    return contents;
}

Result<void> DomainFile::refreshLocked(bool force) {
    TRY_ASSIGN(FileIdentity now, identityOf(host_));
    if (loaded_ && !force && now == identity_) return {};
    Result<Contents> contents = readCurrent();
    // A file that cannot be read counts as empty until it changes, so the failure is reported
    // once rather than on every read.
    values_ = contents ? std::move(contents->values) : Dictionary{};
    identity_ = contents ? contents->identity : now;
    loaded_ = true;
    if (!contents) return fail(contents.error());
    return {};
}

std::optional<Value> DomainFile::copyValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto refreshed = refreshLocked(false); !refreshed) {
        kDomainFileLog.error("Cannot read preferences file %{public}s: %{public}@", host_.string(), refreshed.error());
        return std::nullopt;
    }
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> DomainFile::copyKeyList() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    if (auto refreshed = refreshLocked(false); !refreshed) {
        kDomainFileLog.error("Cannot read preferences file %{public}s: %{public}@", host_.string(), refreshed.error());
        return keys;
    }
    for (const auto& [key, value] : values_) keys.push_back(key);
    return keys;
}

Result<void> DomainFile::reload() {
    std::lock_guard lock(mutex_);
    return refreshLocked(true);
}

Result<bool> DomainFile::update(const std::function<bool(Dictionary&)>& change) {
    TRY(fs::makeDirectories(host_.parent_path()));
    TRY_ASSIGN(FileLock fileLock, FileLock::acquire(host_, owner_));
    std::lock_guard lock(mutex_);
    TRY_ASSIGN(Contents contents, readCurrent());
    Dictionary& values = contents.values;
    if (!change(values)) return false;
    TRY_ASSIGN(Bytes bytes, plist::writeBinary(Value(values)));
    if (contents.unreadable) kDomainFileLog.error("Replacing unreadable preferences file %{public}s", host_.string());
    TRY(fs::writeFileAtomically(host_, bytes, kFileMode));
    if (owner_ && ::geteuid() == 0) (void)!::chown(host_.c_str(), owner_->uid, owner_->gid);
    values_ = std::move(values);
    identity_ = TRY(identityOf(host_));
    loaded_ = true;
    return true;
}

}  // namespace common::prefs
