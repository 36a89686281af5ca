#include "platform/profiles/Ownership.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"

namespace platform::profiles {

namespace {

struct Owner {
    uid_t uid;
    gid_t gid;
};

common::Result<Owner> mobile() {
    auto user = common::fs::userWithId(common::fs::kMobileUid);
    if (!user) return common::Unexpected(common::Error::posix(ENOENT, "no mobile user"));
    return Owner{user->uid, user->gid};
}

common::Error failure(const std::string& what, std::string_view path) {
    return common::Error::posix(errno, what + " " + std::string(path));
}

// Splits a device path into its components; "." and ".." are refused.
common::Result<std::vector<std::string>> components(std::string_view devicePath) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < devicePath.size()) {
        std::size_t end = devicePath.find('/', at);
        if (end == std::string_view::npos) end = devicePath.size();
        std::string part(devicePath.substr(at, end - at));
        if (part == "." || part == "..") return common::Unexpected(common::Error::posix(EINVAL, "relative component"));
        if (!part.empty()) out.push_back(std::move(part));
        at = end + 1;
    }
    if (out.empty()) return common::Unexpected(common::Error::posix(EINVAL, "empty path"));
    return out;
}

// The folder holding the path's last component, reached without following any link.
common::Result<common::UniqueFd> openParent(const std::vector<std::string>& parts, std::string_view devicePath) {
    common::UniqueFd dir(::open(common::fs::deviceRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return common::Unexpected(failure("open device root for", devicePath));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        common::UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return common::Unexpected(failure("open " + parts[i] + " of", devicePath));
        dir = std::move(next);
    }
    return dir;
}

common::Result<void> chownEntry(int dir, const char* name, Owner owner, std::string_view devicePath) {
    if (::fchownat(dir, name, owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) != 0)
        return common::Unexpected(failure("chown", devicePath));
    return {};
}

// Every entry beneath `dir` on `device`; the first failure is kept, the walk goes on.
void chownContents(int dir, dev_t device, Owner owner, std::string_view devicePath, common::Result<void>& outcome) {
    int listing = ::dup(dir);
    if (listing < 0) return;
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device) continue;
        if (auto changed = chownEntry(dir, name.c_str(), owner, devicePath); !changed && outcome) outcome = changed;
        if (!S_ISDIR(st.st_mode)) continue;
        common::UniqueFd child(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        // Swapped for something else since the look: left alone.
        if (!child.valid() || ::fstat(child.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            continue;
        chownContents(child.get(), device, owner, devicePath, outcome);
    }
    ::closedir(stream);
}

}  // namespace

common::Result<void> changeOwnershipOfFileToMobile(std::string_view devicePath, int) {
    const Owner owner = TRY(mobile());
    const auto parts = TRY(components(devicePath));
    common::UniqueFd parent = TRY(openParent(parts, devicePath));
    return chownEntry(parent.get(), parts.back().c_str(), owner, devicePath);
}

common::Result<void> changeOwnershipOfDirectoryContentsToMobile(std::string_view devicePath, int) {
    const Owner owner = TRY(mobile());
    const auto parts = TRY(components(devicePath));
    common::UniqueFd parent = TRY(openParent(parts, devicePath));
    common::UniqueFd dir(::openat(parent.get(), parts.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return common::Unexpected(failure("open", devicePath));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return common::Unexpected(failure("stat", devicePath));
    common::Result<void> outcome;
    chownContents(dir.get(), st.st_dev, owner, devicePath, outcome);
    return outcome;
}

}  // namespace platform::profiles
