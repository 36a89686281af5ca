/*
 * Walks a tree by descriptor. walkTree opens the start's parent and hands it to Walker::entry,
 * which reads one name's status, settles its kind and either visits it or passes a directory on to
 * directory(), which opens it and calls entry() for each child. A false from the visit travels
 * back up through both and ends the recursion. The device number of the start, read before the
 * walk, decides which directories are listed.
 */
#include "common/fs/TreeWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/core/Errno.h"

namespace common::fs {

// `parent` is only borrowed, and the walk closes that descriptor once it leaves the directory, so
// call this during the visit and not on a copy of the entry kept for later.
Result<UniqueFd> WalkEntry::open(int flags) const {
    UniqueFd fd(::openat(parent.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fail(Error::posix(errno, "opening " + path.string()));
    return fd;
}

namespace {

class Walker {
public:
    Walker(const std::function<bool(const WalkEntry&)>& visit, dev_t device) : visit_(visit), device_(device) {}

    // False once a visit asked to stop.
    bool entry(BorrowedFd parent, const std::string& name, const std::filesystem::path& path, int depth) {
        WalkEntry e{parent, name, path, depth};
        if (::fstatat(parent.get(), name.c_str(), &e.status, AT_SYMLINK_NOFOLLOW) != 0) {
            e.kind = WalkEntryKind::StatusUnavailable;
            e.error = lastDeviceErrno();
            return visit_(e);
        }
        if (S_ISREG(e.status.st_mode)) e.kind = WalkEntryKind::File;
        else if (S_ISLNK(e.status.st_mode)) e.kind = WalkEntryKind::SymbolicLink;
        else if (!S_ISDIR(e.status.st_mode)) e.kind = WalkEntryKind::Other;
        else return directory(e);
        return visit_(e);
    }

private:
    bool directory(WalkEntry& e) {
        // The name may have changed since its status was read. With O_DIRECTORY and O_NOFOLLOW, a
        // file or link now in its place fails to open and is reported as UnreadableDirectory.
        UniqueFd dir(::openat(e.parent.get(), e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid()) {
            e.kind = WalkEntryKind::UnreadableDirectory;
            e.error = lastDeviceErrno();
            return visit_(e);
        }
        e.kind = WalkEntryKind::DirectoryBefore;
        if (!visit_(e)) return false;
        // A mount point has a different device number: it still gets its before and after visits,
        // but its children are not listed.
        if (e.status.st_dev == device_) {
            std::vector<std::string> names;
            // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
            // duplicate, while `dir` stays open as the parent of the children.
            int listing = dup(dir.get());
            DIR* stream = listing >= 0 ? ::fdopendir(listing) : nullptr;
            if (!stream) {
                if (listing >= 0) ::close(listing);
                // A copy carries the failure, because the directory was already visited as
                // DirectoryBefore and still gets its DirectoryAfter: three visits in all.
                WalkEntry unreadable = e;
                unreadable.kind = WalkEntryKind::UnreadableDirectory;
                unreadable.error = lastDeviceErrno();
                if (!visit_(unreadable)) return false;
            } else {
                while (dirent* d = ::readdir(stream)) {
                    std::string_view n = d->d_name;
                    if (n != "." && n != "..") names.emplace_back(n);
                }
                ::closedir(stream);
            }
            // The names are gathered and the stream closed before descending, so a level holds one
            // descriptor, not two, during the recursion.
            for (const std::string& child : names)
                if (!entry(dir.borrow(), child, e.path / child, e.depth + 1)) return false;
        }
        e.kind = WalkEntryKind::DirectoryAfter;
        return visit_(e);
    }

    const std::function<bool(const WalkEntry&)>& visit_;
    dev_t device_;
};

}  // namespace

Result<void> walkTree(const std::filesystem::path& hostStart, const std::function<bool(const WalkEntry&)>& visit) {
    std::filesystem::path parentPath = hostStart.parent_path();
    std::string name = hostStart.filename().string();
    // For "a/b/", filename() is empty and parent_path() is "a/b", which gives the parent "a" and
    // the name "b".
    if (name.empty()) {  // "dir/" names the directory itself
        parentPath = hostStart.parent_path().parent_path();
        name = hostStart.parent_path().filename().string();
    }
    UniqueFd parent(::open(parentPath.empty() ? "." : parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return fail(Error::posix(errno, "opening the parent of " + hostStart.string()));
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(Error::posix(errno, "stat " + hostStart.string()));
    Walker walker(visit, st.st_dev);
    walker.entry(parent.borrow(), name, hostStart, 0);
    return {};
}

}  // namespace common::fs
