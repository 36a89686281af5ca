#include "common/prefs/DomainFile.h"

#include <fcntl.h>
#include <sys/file.h>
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

// Holds an exclusive flock on "<file>.lock" for its lifetime.
class FileLock {
public:
    static Result<FileLock> acquire(const std::filesystem::path& file, OwnerLookup owner) {
        std::filesystem::path path = file;
        path += ".lock";
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode));
        if (!fd.valid()) return fail(Error::posix(errno, "open " + path.string()));
        if (owner && ::geteuid() == 0) {
            const FileOwner who = owner();
            (void)!::fchown(fd.get(), who.uid, who.gid);
        }
        while (::flock(fd.get(), LOCK_EX) != 0)
            if (errno != EINTR) return fail(Error::posix(errno, "lock " + path.string()));
        return FileLock(std::move(fd));
    }

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

std::shared_ptr<DomainFile> DomainFile::shared(const std::filesystem::path& host, OwnerLookup owner) {
    // Kept after the last handle goes: a process opens the same few domains again and again, and
    // an unchanged file is then one stat(2) away.
    static std::mutex mutex;
    static auto* const files = new std::map<std::filesystem::path, std::shared_ptr<DomainFile>>();
    std::lock_guard lock(mutex);
    std::shared_ptr<DomainFile>& file = (*files)[host];
    if (!file) file = std::make_shared<DomainFile>(host, owner);
    return file;
}

DomainFile::DomainFile(std::filesystem::path host, OwnerLookup owner)
    : host_(std::move(host)), owner_(owner) {}

Result<DomainFile::Contents> DomainFile::readCurrent() const {
    Contents contents;
    UniqueFd fd(::open(host_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            // Absent until it exists, whenever that is.
            contents.stamp.settled = true;
            return contents;
        }
        return fail(Error::posix(errno, "open " + host_.string()));
    }
    // The stamp of the very file read, so a rename racing the read is caught by the next one.
    TRY_ASSIGN(contents.stamp, fs::stampOf(fd.borrow()));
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
    TRY_ASSIGN(fs::FileStamp now, fs::stampOf(host_));
    if (loaded_ && !force && now.unchangedSince(stamp_)) return {};
    Result<Contents> contents = readCurrent();
    // A file that cannot be read counts as empty until it changes, so the failure is reported
    // once rather than on every read.
    values_ = contents ? std::move(contents->values) : Dictionary{};
    if (contents) {
        stamp_ = contents->stamp;
    } else {
        stamp_ = now;
        stamp_.settled = true;
    }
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
    if (owner_ && ::geteuid() == 0) {
        const FileOwner who = owner_();
        (void)!::chown(host_.c_str(), who.uid, who.gid);
    }
    values_ = std::move(values);
    stamp_ = TRY(fs::stampOf(host_));
    loaded_ = true;
    return true;
}

}  // namespace common::prefs
