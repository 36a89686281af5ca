#include "plugins/migrator/KestorAppMigrator/LegacyPaths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"

namespace kxmigrator {

namespace {

constexpr std::size_t kReadLimit = 16 << 20;

// Walks the components of `relative` below `directory`; false on a bad component or a link.
bool walkWithoutLinks(std::string current, std::string_view relative, struct stat* last) {
    bool exists = true;
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const std::string_view component = relative.substr(0, slash);
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        if (component.empty() || component == "." || component == "..") return false;
        current += "/";
        current += component;
        if (!exists) continue;
        struct stat st {};
        if (::lstat(common::fs::hostPath(current).c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            exists = false;
            continue;
        }
        if (S_ISLNK(st.st_mode)) return false;
        if (last) *last = st;
    }
    if (!exists && last) last->st_mode = 0;
    return true;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

bool liesInside(const std::string& directory, const std::string& path) {
    const std::string base = withoutTrailingSlash(directory);
    if (path.size() <= base.size() + 1 || path.compare(0, base.size() + 1, base + "/") != 0) return false;
    return walkWithoutLinks(base, std::string_view(path).substr(base.size() + 1), nullptr);
}

bool isOwnedLegacyItem(const std::string& root, const std::string& path) {
    const std::string home = withoutTrailingSlash(kestor::KXGlobalConfiguration::sharedInstance().mobileHome());
    const std::string base = withoutTrailingSlash(root);
    if (base.compare(0, home.size() + 1, home + "/") != 0) return false;
    if (!liesInside(base, path)) return false;
    struct stat last {};
    if (!walkWithoutLinks(home, std::string_view(path).substr(home.size() + 1), &last)) return false;
    if (last.st_mode == 0) return true;  // missing: nothing there to take
    const auto mobile = common::fs::userNamed("mobile");
    return last.st_uid == (mobile ? mobile->uid : common::fs::kMobileUid);
}

common::Result<common::Bytes> readFileNoFollow(const std::string& devicePath) {
    common::UniqueFd fd(::open(common::fs::hostPath(devicePath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return common::fail(common::Error::posix(errno, "open " + devicePath));
    return common::fs::readAll(fd.borrow(), kReadLimit);
}

common::Result<common::Value> readPropertyListNoFollow(const std::string& devicePath) {
    TRY_ASSIGN(common::Bytes bytes, readFileNoFollow(devicePath));
    return common::plist::read(bytes);
}

}  // namespace kxmigrator
