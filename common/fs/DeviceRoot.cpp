#include "common/fs/DeviceRoot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/fs/DefaultFolders.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"

#ifndef WRIST_DEFAULT_DEVICE_ROOT
#define WRIST_DEFAULT_DEVICE_ROOT "device"
#endif

namespace common::fs {

namespace {

namespace stdfs = std::filesystem;

// The device's conventional links, applied to the leading components of a path. "link" is what
// the skeleton's symbolic link at "from" holds (relative, so it resolves inside the root).
struct Alias {
    std::string_view from;
    std::string_view to;
    std::string_view link;
};
constexpr Alias kAliases[] = {
    {"var", "private/var", "private/var"},
    {"tmp", "private/var/tmp", "private/var/tmp"},
    {"etc", "private/etc", "private/etc"},
    // Managed preferences are written under /private/var and read under /Library.
    {"Library/Managed Preferences", "private/var/Managed Preferences", "../private/var/Managed Preferences"},
};

// How many leading components of `parts` the alias covers, or 0.
std::size_t aliasMatch(const Alias& a, const std::vector<std::string_view>& parts) {
    std::size_t n = 0, i = 0;
    std::string_view from = a.from;
    while (i <= from.size()) {
        std::size_t j = from.find('/', i);
        if (j == std::string_view::npos) j = from.size();
        if (n >= parts.size() || parts[n] != from.substr(i, j - i)) return 0;
        ++n;
        i = j + 1;
    }
    return n;
}

// Normalised components of a device path; ".." never climbs above the root.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t j = i;
        while (j < path.size() && path[j] != '/') ++j;
        std::string_view c = path.substr(i, j - i);
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        i = j;
    }
    return parts;
}

std::string relativeDevicePath(std::string_view devicePath) {
    std::vector<std::string_view> parts = components(devicePath);
    std::string out;
    std::size_t first = 0;
    for (const Alias& a : kAliases) {
        if (std::size_t n = aliasMatch(a, parts)) {
            out = a.to;
            first = n;
            break;
        }
    }
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

Result<UniqueFd> openat2Checked(int dirfd, const std::string& relative, int flags, mode_t mode, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = resolve | RESOLVE_NO_MAGICLINKS;
    const char* p = relative.empty() ? "." : relative.c_str();
    long fd;
    do {
        fd = syscall(SYS_openat2, dirfd, p, &how, sizeof how);
    } while (fd < 0 && errno == EAGAIN);
    if (fd < 0) return fail(Error::posix(errno, "open " + relative));
    return UniqueFd(static_cast<int>(fd));
}

}  // namespace

stdfs::path deviceRoot() {
    const char* env = std::getenv("DEVICE_ROOT");
    stdfs::path root = env && *env ? stdfs::path(env) : stdfs::path(WRIST_DEFAULT_DEVICE_ROOT);
    return stdfs::absolute(root).lexically_normal();
}

void setDeviceRootForProcess(const stdfs::path& root) {
    ::setenv("DEVICE_ROOT", stdfs::absolute(root).lexically_normal().c_str(), 1);
}

stdfs::path platformStateDir() { return deviceRoot() / ".platform"; }

stdfs::path sharedPlatformStateDir() { return platformStateDir() / "shared"; }

stdfs::path hostPathIn(const stdfs::path& root, std::string_view devicePath) {
    std::string rel = relativeDevicePath(devicePath);
    return rel.empty() ? root : root / rel;
}

stdfs::path hostPath(std::string_view devicePath) { return hostPathIn(deviceRoot(), devicePath); }

std::optional<std::string> devicePathOf(const stdfs::path& host) {
    stdfs::path root = deviceRoot();
    stdfs::path rel = stdfs::absolute(host).lexically_normal().lexically_relative(root);
    if (rel.empty()) return std::nullopt;
    if (rel == ".") return std::string("/");
    if (*rel.begin() == "..") return std::nullopt;
    std::string out = "/" + rel.generic_string();
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

Result<std::string> devicePathOf(BorrowedFd fd) {
    std::error_code ec;
    stdfs::path target = stdfs::read_symlink("/proc/self/fd/" + std::to_string(fd.get()), ec);
    if (ec) return fail(Error::posix(ec.value(), "descriptor path"));
    auto device = devicePathOf(target);
    if (!device) return fail(PlatformError::NotFound, "descriptor is outside the device root");
    return *device;
}

Result<UniqueFd> openBeneath(std::string_view devicePath, int flags, mode_t mode, Confinement confinement) {
    UniqueFd root(::open(deviceRoot().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return fail(Error::posix(errno, "open device root"));
    std::string rel;
    for (std::string_view c : components(devicePath)) {
        if (!rel.empty()) rel += '/';
        rel += c;
    }
    // ".." was folded lexically above for InRoot; Beneath must see it to refuse it.
    if (confinement == Confinement::Beneath) {
        rel = std::string(devicePath);
        while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    }
    if (confinement == Confinement::InRootNoLinks) {
        return openat2Checked(root.get(), relativeDevicePath(devicePath), flags | O_NOFOLLOW, mode,
                              RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS);
    }
    return openat2Checked(root.get(), rel, flags, mode,
                          confinement == Confinement::InRoot ? RESOLVE_IN_ROOT : RESOLVE_BENEATH);
}

Result<std::string> realDevicePath(std::string_view devicePath) {
    TRY_ASSIGN(UniqueFd fd, openBeneath(devicePath, O_PATH | O_CLOEXEC));
    return devicePathOf(fd.borrow());
}

Result<UniqueFd> openUnder(BorrowedFd directory, std::string_view relative, int flags, mode_t mode) {
    if (!relative.empty() && relative.front() == '/') return fail(PlatformError::Malformed, "path is not relative");
    return openat2Checked(directory.get(), std::string(relative), flags, mode, RESOLVE_BENEATH);
}

namespace {

// Moves what `from` holds into `to` (an entry already there wins), then removes `from`.
Result<void> mergeInto(const stdfs::path& from, const stdfs::path& to) {
    TRY(makeDirectories(to));
    std::error_code ec;
    for (const stdfs::directory_entry& e : stdfs::directory_iterator(from, ec)) {
        stdfs::path target = to / e.path().filename();
        if (e.is_directory(ec) && !e.is_symlink(ec) && stdfs::is_directory(target, ec)) {
            TRY(mergeInto(e.path(), target));
        } else if (!stdfs::exists(stdfs::symlink_status(target, ec))) {
            stdfs::rename(e.path(), target, ec);
            if (ec) return fail(Error::posix(ec.value(), "move " + e.path().string()));
        }
    }
    if (ec) return fail(Error::posix(ec.value(), "list " + from.string()));
    stdfs::remove_all(from, ec);
    if (ec) return fail(Error::posix(ec.value(), "remove " + from.string()));
    return {};
}

// The platform's state folders that processes of every user write, made by root with the root
// (".platform" itself is root's alone): the shared one, where anyone may replace a file, and
// sticky ones, where each process keeps records of its own.
struct PlatformFolder {
    std::string_view name;
    stdfs::perms perms;
};
constexpr PlatformFolder kOpenPlatformFolders[] = {
    {"shared", stdfs::perms::all},
    {"cpumonitor", stdfs::perms::all | stdfs::perms::sticky_bit},
};

}  // namespace

Result<void> createSkeleton(const stdfs::path& root) {
    static constexpr std::string_view kFolders[] = {
        "private/etc", "System/Library/ZideveDaemons", "System/Library/EventAgentPlugins", "Library/Preferences",
        "usr/bin", "usr/sbin", "usr/libexec", "usr/lib", "dev", ".platform"};
    for (std::string_view f : kFolders) TRY(makeDirectories(root / f));
    std::error_code ec;
    for (const PlatformFolder& f : kOpenPlatformFolders) {
        TRY(makeDirectories(root / ".platform" / f.name));
        stdfs::permissions(root / ".platform" / f.name, f.perms, ec);
    }
    for (const Alias& a : kAliases) {
        stdfs::path link = root / a.from;
        if (stdfs::is_symlink(link, ec)) continue;
        // A root made before the link existed has a plain folder there: its contents move over.
        if (stdfs::is_directory(link, ec)) TRY(mergeInto(link, root / a.to));
        stdfs::create_symlink(a.link, link, ec);
        if (ec) return fail(Error::posix(ec.value(), "link " + link.string()));
    }
    stdfs::path passwd = root / "private/etc/passwd";
    if (!stdfs::exists(passwd, ec)) TRY(writeFileAtomically(passwd, defaultPasswdText(), 0644));
    stdfs::path group = root / "private/etc/group";
    if (!stdfs::exists(group, ec)) TRY(writeFileAtomically(group, defaultGroupText(), 0644));
    // Owners are the root's own users: its user database comes first.
    TRY(makeDefaultFolders(root));
    // An old root's own "tmp" folder moved over above made it plain.
    stdfs::permissions(root / "private/var/tmp", stdfs::perms::all | stdfs::perms::sticky_bit, ec);
    return {};
}

}  // namespace common::fs
