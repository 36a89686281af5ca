// The file manager's path validation and disk usage.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <set>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"

namespace hollet {

namespace {

const char* describe(int deviceErrno) { return common::deviceErrnoString(deviceErrno); }

// The depth rule of a relative link: "", "." and "/" add nothing, ".." takes one away, any
// other component adds one; the path may come back to `start` but never go below it.
bool validateDepth(std::string_view path, int start, int* end) {
    int depth = start;
    std::size_t at = 0;
    while (at <= path.size()) {
        auto next = path.find('/', at);
        if (next == std::string_view::npos) next = path.size();
        std::string_view c = path.substr(at, next - at);
        if (c == "..") --depth;
        else if (!c.empty() && c != ".") ++depth;
        if (depth < start) return false;
        at = next + 1;
    }
    if (end) *end = depth;
    return true;
}

std::string withoutPrivate(const std::string& path) { return path.starts_with("/private/") ? path.substr(8) : path; }

// The real path of the longest existing prefix (at least two components), with the rest
// appended as it is.
std::optional<std::string> realPathOfWhatExists(const std::string& path) {
    const std::vector<std::string> c = pathComponents(path);
    for (std::size_t k = c.size(); k >= 2; --k) {
        std::string prefix;
        for (std::size_t i = 0; i < k; ++i) prefix = prefix.empty() ? c[i] : urlByAppending(prefix, c[i]);
        if (!HLTFileManager::defaultManager().itemExistsAtURL(prefix)) continue;
        auto real = common::fs::realDevicePath(prefix);
        if (!real) continue;
        std::string rest;
        for (std::size_t i = k; i < c.size(); ++i) rest = rest.empty() ? c[i] : rest + "/" + c[i];
        HLT_LOG(kLogDebug, "Realpathed %@ ; appending non-existing components %@", *real, rest);
        return urlByAppending(*real, rest);
    }
    return std::nullopt;
}

std::optional<std::string> realPath(const std::string& path, bool allowMissing) {
    auto real = common::fs::realDevicePath(path);
    if (real) return *real;
    if (allowMissing && real.error().code() == 2) return realPathOfWhatExists(path);
    HLT_LOG(kLogError, "Failed to realpath %s : %s at %s", path, describe(static_cast<int>(real.error().code())), path);
    return std::nullopt;
}

// Components after the leading "/" and a "private" that follows it.
std::vector<std::string> comparableComponents(const std::string& path) {
    std::vector<std::string> c = pathComponents(path);
    std::size_t start = c.size() > 1 && c[1] == "private" ? 2 : 1;
    return std::vector<std::string>(c.begin() + static_cast<long>(std::min(start, c.size())), c.end());
}

}  // namespace

std::optional<std::string> HLTFileManager::realPathForURL(const std::string& pathIn, const std::string& baseIn) const {
    if (pathIn.empty() || baseIn.empty()) {
        HLT_LOG(kLogError, "The base path %@ and/or suspicious path %@ were nil", baseIn, pathIn);
        return std::nullopt;
    }
    const std::string path = withoutPrivate(pathIn), base = withoutPrivate(baseIn);
    if (!path.starts_with(base)) {
        HLT_LOG(kLogError, "supiscious path %@ does not contain base path %@ as a prefix", path, base);
        return std::nullopt;
    }
    if (containsDotDotPathComponents(path)) {
        HLT_LOG(kLogError, "The suspicious path %@ contains '..' paths, which are invalid", path);
        return std::nullopt;
    }
    char link[1024];
    const ssize_t n = ::readlink(common::fs::hostPath(path).c_str(), link, sizeof link - 1);
    if (n < 0 && errno != EINVAL && errno != ENOENT) {
        HLT_LOG(kLogError, "Readlink failed: %s", describe(common::lastDeviceErrno()));
        return std::nullopt;
    }
    if (n >= 0) {
        const std::string target(link, static_cast<std::size_t>(n));
        if (target.starts_with("/")) {
            HLT_LOG(kLogError, "Rejecting %@ -> %s, as absolute symlinks are not allowed", path, target);
            return std::nullopt;
        }
        int baseDepth = 0;
        if (!validateDepth(base, 0, &baseDepth)) {
            HLT_LOG(kLogError, "Failed to retrieve depth of %@", base);
            return std::nullopt;
        }
        const std::string relative = deletingLastPathComponent(path.substr(base.size()));
        const std::string linkTarget = urlByAppending(relative.empty() ? "" : relative, target);
        if (!validateDepth(linkTarget, baseDepth, nullptr)) {
            HLT_LOG(kLogError, "Rejecting %@ -> %@, as it is points outside or to the base %@", path, linkTarget, base);
            return std::nullopt;
        }
    }
    auto realBase = realPath(base, false);
    if (!realBase) {
        HLT_LOG(kLogError, "Failed to retrieve realpath for base path %@ ", base);
        return std::nullopt;
    }
    auto real = realPath(path, true);
    if (!real) {
        HLT_LOG(kLogError, "Failed to retrieve realpath for suspicious path %@", path);
        return std::nullopt;
    }
    if (pathComponents(*realBase).size() < 2 || pathComponents(*real).size() < 2) {
        HLT_LOG(kLogError, "Rejecting %@ with base %@ because real component counts don't make sense (reals %@ ; %@)", path,
                base, *real, *realBase);
        return std::nullopt;
    }
    const auto b = comparableComponents(*realBase), s = comparableComponents(*real);
    if (b.size() > s.size()) {
        HLT_LOG(kLogError,
                "Rejecting %@ with base %@ because base component count is greater than child component count (reals %@ ; %@)",
                path, base, *real, *realBase);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] != s[i]) {
            HLT_LOG(kLogError, "Rejecting %@ with base %@ (reals %@ ; %@) because components diverge at %@ != %@", path, base,
                    *real, *realBase, b[i], s[i]);
            return std::nullopt;
        }
    }
    return *real;
}

std::uint64_t HLTFileManager::diskUsageForURL(const std::string& path) const {
    if (path.empty()) {
        HLT_LOG(kLogError, "Failed to get path to url %@", path);
        return 0;
    }
    std::uint64_t total = 0;
    std::set<std::pair<dev_t, ino_t>> linked;
    std::deque<std::string> queue{common::fs::hostPath(path).string()};
    while (!queue.empty()) {
        const std::string directory = std::move(queue.front());
        queue.pop_front();
        const std::string device = common::fs::devicePathOf(directory).value_or(directory);
        common::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) {
            HLT_LOG(kLogError, "Failed to open directory %@ : %s", device, describe(common::lastDeviceErrno()));
            continue;
        }
        DIR* stream = ::fdopendir(::dup(fd.get()));
        if (!stream) continue;
        std::uint64_t entry = 0;
        while (dirent* d = ::readdir(stream)) {
            std::string_view name = d->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(fd.get(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                HLT_LOG(kLogError, "Got error %s while processing entry %llu in %@", describe(common::lastDeviceErrno()),
                        static_cast<unsigned long long>(entry), device);
            } else if (S_ISDIR(st.st_mode)) {
                queue.push_back(directory + "/" + std::string(name));
            } else if (st.st_nlink == 1) {
                total += static_cast<std::uint64_t>(st.st_blocks) * 512;
            } else if (linked.insert({st.st_dev, st.st_ino}).second) {
                total += static_cast<std::uint64_t>(st.st_blocks) * 512;
            } else {
                HLT_LOG(kLogDebug, "Skipping hardlinked file at %@/%s", device, std::string(name));
            }
            ++entry;
        }
        ::closedir(stream);
    }
    return total;
}

}  // namespace hollet
