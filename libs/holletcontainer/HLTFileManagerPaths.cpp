// The file manager's path validation and disk usage.

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"

namespace hollet {

namespace {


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
    HLT_LOG(kLogError, "Failed to realpath %s : %s at %s", path, common::deviceErrnoString(static_cast<int>(real.error().code())), path);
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
    auto link = common::fs::readLink(path, 1023);
    if (!link && link.error().code() != 22 && link.error().code() != 2) {
        HLT_LOG(kLogError, "Readlink failed: %s", common::deviceErrnoString(static_cast<int>(link.error().code())));
        return std::nullopt;
    }
    if (link) {
        const std::string& target = *link;
        if (target.starts_with("/")) {
            HLT_LOG(kLogError, "Rejecting %@ -> %s, as absolute symlinks are not allowed", path, target);
            return std::nullopt;
        }
        int baseDepth = 0;
        if (!common::fs::linkDepthStaysWithin(base, 0, &baseDepth)) {
            HLT_LOG(kLogError, "Failed to retrieve depth of %@", base);
            return std::nullopt;
        }
        const std::string relative = deletingLastPathComponent(path.substr(base.size()));
        const std::string linkTarget = urlByAppending(relative.empty() ? "" : relative, target);
        if (!common::fs::linkDepthStaysWithin(linkTarget, baseDepth, nullptr)) {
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
    using Kind = common::fs::DiskUsageNote::Kind;
    return common::fs::diskUsage(path, [](const common::fs::DiskUsageNote& n) {
        switch (n.kind) {
        case Kind::DirectoryUnreadable: HLT_LOG(kLogError, "Failed to open directory %@ : %s", n.directory, common::deviceErrnoString(n.error)); break;
        case Kind::EntryFailed:
            HLT_LOG(kLogError, "Got error %s while processing entry %llu in %@", common::deviceErrnoString(n.error),
                    static_cast<unsigned long long>(n.entry), n.directory);
            break;
        case Kind::HardLinkSkipped: HLT_LOG(kLogDebug, "Skipping hardlinked file at %@/%s", n.directory, n.name); break;
        }
    });
}

}  // namespace hollet
