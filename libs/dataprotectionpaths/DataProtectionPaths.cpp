#include "libs/dataprotectionpaths/DataProtectionPaths.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/core/Fd.h"
#include "common/fs/Protection.h"

namespace dataprotection {

namespace {

// The item itself, never what a link names; directories and regular files only.
int openItem(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

int readClass(int fd, int& out) {
    auto c = common::fs::protectionClass(common::BorrowedFd(fd));
    if (!c) return EIO;
    out = *c ? static_cast<int>(**c) : 0;
    return 0;
}

int writeClass(int fd, int c) {
    if (c == 0) {
        if (::fremovexattr(fd, common::fs::kProtectionAttribute) != 0 && errno != ENODATA) return errno;
        return 0;
    }
    if (c < 1 || c > 4) return EINVAL;
    auto done = common::fs::setProtectionClass(common::BorrowedFd(fd), static_cast<common::fs::ProtectionClass>(c));
    return done ? 0 : EIO;
}

struct Walk {
    const std::function<bool(const std::string&)>* onDirectory;
    const std::function<void(const std::string&)>* onFile;
};
thread_local Walk* currentWalk = nullptr;

int visit(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_D) return (*currentWalk->onDirectory)(path) ? FTW_CONTINUE : FTW_SKIP_SUBTREE;
    if (type == FTW_F) (*currentWalk->onFile)(path);
    return FTW_CONTINUE;
}

}  // namespace

int _set_path_class(const std::string& path, int expectedClass, int newClass, int flags) {
    common::UniqueFd fd(openItem(path));
    int error = fd.valid() ? 0 : errno;
    int current = 0;
    if (!error) error = readClass(fd.get(), current);
    if (!error) {
        if (current == newClass || (expectedClass != -1 && current != expectedClass)) return 0;
        if (flags & kSetClassVerbose) {
            if (expectedClass == -1) std::printf("%s set %i\n", path.c_str(), newClass);
            else std::printf("%s update %i -> %i\n", path.c_str(), current, newClass);
        }
        error = writeClass(fd.get(), newClass);
    }
    if (error) std::fprintf(stderr, "failed (%s) to update class for %s\n", std::strerror(error), path.c_str());
    return error;
}

int _iterate_path(const std::string& path, const std::function<bool(const std::string&)>& onDirectory,
                  const std::function<void(const std::string&)>& onFile) {
    Walk walk{&onDirectory, &onFile};
    Walk* outer = currentWalk;
    currentWalk = &walk;
    const int rc = ::nftw(path.c_str(), visit, 32, FTW_PHYS | FTW_MOUNT | FTW_ACTIONRETVAL);
    currentWalk = outer;
    return rc == -1 ? -1 : 0;
}

int tks_migrate_path(const std::string& path, int flags, int fromClass, int toClass) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return -1;
    if (!(flags & (kMigrateDirectories | kClearDirectoryClasses | kMigrateFiles))) flags = kDefaultMigrateFlags;
    const int fileClass = toClass == 0 ? 3 : toClass;
    return _iterate_path(
        resolved,
        [&](const std::string& directory) {
            if (flags & kMigrateDirectories) _set_path_class(directory, fromClass, toClass, 0);
            else if (flags & kClearDirectoryClasses) _set_path_class(directory, -1, 0, 0);
            return true;
        },
        [&](const std::string& file) {
            if (fromClass != 0 && (flags & kMigrateFiles)) _set_path_class(file, fromClass, fileClass, 0);
        });
}

}  // namespace dataprotection
