/*
 * Carries out file operations relative to one open folder, so a path is resolved from a descriptor
 * and not from the working directory. Methods that act on an entry split its path into parent and
 * last name, open the parent through openUnder, then hand the bare name to an *at system call;
 * openFile, readFile, list and subdirectory pass the whole path to openUnder. Recursive helpers
 * remove and copy trees, going down descriptor by descriptor. The descriptor is a Directory's only
 * state, so open or adopt must come first.
 */
#include "common/fs/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"

namespace common::fs {

namespace {

// O_DIRECTORY makes opening a file fail with ENOTDIR, so no type check has to follow. The direct
// system calls add O_CLOEXEC themselves, and O_NOFOLLOW where the entry must not be a link.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY;

// "a/b/c" -> ("a/b", "c"); "c" -> ("", "c").
std::pair<std::string, std::string> splitLast(std::string_view relative) {
    while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
    // Trailing slashes are gone by now: "a/b/" splits like "a/b", while "" and "/" give two empty
    // strings, which callers reject or take as the folder itself. The parts are owned strings
    // because system calls need their NUL-terminated c_str().
    auto slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(relative)};
    return {std::string(relative.substr(0, slash)), std::string(relative.substr(slash + 1))};
}

// Looks for neither "/" nor NUL, unlike isSinglePathComponent; it expects a part already cut at
// the slashes.
bool isPlainName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// Matches ENOENT alone: list and remove forgive a missing path but still report errors such as
// ENOTDIR or EACCES.
bool isMissing(const Error& error) { return error.is(kPosixErrorDomain, ENOENT); }

// Gathers the names before returning, so a caller may remove entries while looping over them and
// holds no DIR stream while it descends.
Result<std::vector<std::string>> namesIn(BorrowedFd folder) {
    // readdir consumes the descriptor it is given; it gets its own.
    int copy = ::openat(folder.get(), ".", kDirectoryFlags | O_CLOEXEC);
    if (copy < 0) return fail(Error::posix(errno, "open folder"));
    // On success the stream owns `copy` and closedir closes it; only the failure branch closes it
    // by hand.
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return fail(Error::posix(errno, "list folder"));
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes `name` in `folder`, descending into folders without following any link.
Result<void> removeEntry(BorrowedFd folder, const std::string& name) {
    struct stat st {};
    // Describes the entry itself: a link to a folder is not S_ISDIR here, so it goes to the last
    // unlinkat, which removes just the link.
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return fail(Error::posix(errno, "stat " + name));
    }
    if (S_ISDIR(st.st_mode)) {
        // If the folder is swapped for a link after the stat, O_NOFOLLOW makes this open fail
        // instead of emptying the link's target.
        UniqueFd child(::openat(folder.get(), name.c_str(), kDirectoryFlags | O_NOFOLLOW | O_CLOEXEC));
        if (!child.valid()) return fail(Error::posix(errno, "open " + name));
        // Children go first because AT_REMOVEDIR takes only an empty folder. The first failure
        // ends the removal and leaves the remaining entries in place. One descriptor stays open
        // per level of depth.
        for (const std::string& entry : TRY(namesIn(child.borrow()))) TRY(removeEntry(child.borrow(), entry));
        if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return fail(Error::posix(errno, "remove " + name));
        return {};
    }
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(Error::posix(errno, "remove " + name));
    return {};
}

Result<void> copyFile(BorrowedFd from, BorrowedFd to) {
    for (;;) {
        // Null offsets make the kernel use and advance both file positions, so a short copy
        // continues by simply calling again. A call asks for at most 1 GiB (1 << 30): a 2.5 GiB
        // file takes at least three calls, then one that returns 0 at its end.
        ssize_t n = ::copy_file_range(from.get(), nullptr, to.get(), nullptr, std::size_t(1) << 30, 0);
        if (n == 0) return {};
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // The four errors listed mean this kind of copy is not available for these two files and
        // lead to the plain copy; others, such as ENOSPC, are final.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return fail(Error::posix(errno, "copy"));
        // Another file system: a plain copy.
        TRY_ASSIGN(Bytes bytes, readAll(from));
        std::size_t done = 0;
        // write may take fewer bytes than offered, so `done` grows by what was taken: if 4 of 10
        // bytes go out, the next call starts at byte 4 and offers 6.
        while (done < bytes.size()) {
            ssize_t w = ::write(to.get(), bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail(Error::posix(errno, "write"));
            done += static_cast<std::size_t>(w);
        }
        return {};
    }
}

// Copies what the folder `source` holds into the empty folder `into`.
Result<void> copyContents(BorrowedFd source, BorrowedFd into) {
    // Stops at the first failure and leaves the partial copy where it is; clearing it away is the
    // job of copyTreeFrom.
    for (const std::string& entry : TRY(namesIn(source))) {
        struct stat st {};
        if (::fstatat(source.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(Error::posix(errno, "stat " + entry));
        if (S_ISDIR(st.st_mode)) {
            UniqueFd child(::openat(source.get(), entry.c_str(), kDirectoryFlags | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) return fail(Error::posix(errno, "open " + entry));
            // A name already present fails here with EEXIST, which is why `into` has to start
            // empty.
            if (::mkdirat(into.get(), entry.c_str(), st.st_mode & 07777) != 0) return fail(Error::posix(errno, "mkdir " + entry));
            UniqueFd target(::openat(into.get(), entry.c_str(), kDirectoryFlags | O_NOFOLLOW | O_CLOEXEC));
            if (!target.valid()) return fail(Error::posix(errno, "open " + entry));
            TRY(copyContents(child.borrow(), target.borrow()));
        } else if (S_ISREG(st.st_mode)) {
            UniqueFd from(::openat(source.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!from.valid()) return fail(Error::posix(errno, "open " + entry));
            // O_EXCL refuses an existing name, even a dangling link. The mask 0777 drops the
            // set-user-ID, set-group-ID and sticky bits of the source, and the umask may take away
            // more.
            UniqueFd to(::openat(into.get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 st.st_mode & 0777));
            if (!to.valid()) return fail(Error::posix(errno, "create " + entry));
            TRY(copyFile(from.borrow(), to.borrow()));
        } else {
            return fail(PlatformError::Unsupported, "not a file or folder: " + entry);
        }
    }
    return {};
}

}  // namespace

// The NUL test matters because system calls take C strings: "a\0b" would pass as a three-byte name
// here and reach the kernel as "a". The length counts bytes, not characters.
bool isSinglePathComponent(std::string_view name) {
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// `mode` matters only when folders are made. Links in the host path are followed as usual;
// confinement starts with the descriptor it yields.
Result<Directory> Directory::open(const std::filesystem::path& host, Create create, mode_t mode) {
    if (create == Create::Yes) TRY(common::fs::makeDirectories(host, mode));
    UniqueFd fd(::open(host.c_str(), kDirectoryFlags | O_CLOEXEC));
    if (!fd.valid()) return fail(Error::posix(errno, "open " + host.string()));
    return Directory(std::move(fd));
}

// Ownership passes in even when the call fails. An invalid descriptor makes fstat fail and gets
// the same answer as one that is not a folder.
Result<Directory> Directory::adopt(UniqueFd directory) {
    struct stat st {};
    if (::fstat(directory.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(PlatformError::Invalid, "not a folder");
    return Directory(std::move(directory));
}

Result<Directory> Directory::dup() const { return Directory(TRY(openUnder(fd(), "", kDirectoryFlags))); }

// Walks one part at a time, making the folder and then opening it, so that the next part is
// created relative to a descriptor and not to a path that could change meanwhile.
Result<void> Directory::makeDirectories(std::string_view relative, mode_t mode) const {
    if (!relative.empty() && relative.front() == '/') return fail(PlatformError::Malformed, "path is not relative");
    UniqueFd at;
    // `current` only borrows: first this Directory's own descriptor, which the walk must not
    // close, then the one held by `at`.
    BorrowedFd current = fd();
    std::string_view rest = relative;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string part(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // Skipping these lets "a//./b/" make just "a" and "b"; an empty path makes nothing and
        // succeeds.
        if (part.empty() || part == ".") continue;
        // Earlier parts exist by the time this refuses: "a/../b" creates "a" and then fails.
        if (!isPlainName(part)) return fail(PlatformError::Invalid, "\"..\" in " + std::string(relative));
        // EEXIST says only that the name is taken. The open that follows decides whether it is a
        // folder, and fails on a file or a link.
        if (::mkdirat(current.get(), part.c_str(), mode) != 0 && errno != EEXIST)
            return fail(Error::posix(errno, "mkdir " + part));
        UniqueFd next(::openat(current.get(), part.c_str(), kDirectoryFlags | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return fail(Error::posix(errno, "open " + part));
        // The assignment closes the previous folder, so it must come after the open that used it,
        // and `current` must be borrowed anew right away.
        at = std::move(next);
        current = at.borrow();
    }
    return {};
}

Result<Directory> Directory::subdirectory(std::string_view relative, Create create, mode_t mode) const {
    if (create == Create::Yes) TRY(makeDirectories(relative, mode));
    return Directory(TRY(openUnder(fd(), relative, kDirectoryFlags)));
}

Result<UniqueFd> Directory::openFile(std::string_view relative, int flags, mode_t mode) const {
    return openUnder(fd(), relative, flags, mode);
}

bool Directory::exists(std::string_view relative) const {
    auto [parent, name] = splitLast(relative);
    // Paths such as "" and "/" mean the folder itself, which is answered without asking the
    // kernel.
    if (name.empty()) return true;
    auto folder = openUnder(fd(), parent, kDirectoryFlags);
    struct stat st {};
    // Any error on the way, not just a missing entry, reads as false.
    return folder && ::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Directory::isDirectory(std::string_view relative) const {
    auto [parent, name] = splitLast(relative);
    auto folder = openUnder(fd(), parent, kDirectoryFlags);
    struct stat st {};
    // fstatat needs a name, so the folder itself is looked up as ".". A link to a folder answers
    // false, as the link is what gets described.
    return folder && ::fstatat(folder->get(), name.empty() ? "." : name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode);
}

Result<Bytes> Directory::readFile(std::string_view relative, std::size_t limit) const {
    // Not blocking, and only a regular file: a planted FIFO or device must not hang the reader.
    TRY_ASSIGN(UniqueFd file, openUnder(fd(), relative, O_RDONLY | O_NONBLOCK));
    struct stat st {};
    // Checks the open descriptor and not the path, so the file tested is the one read even if the
    // name is replaced in between.
    if (::fstat(file.get(), &st) != 0) return fail(Error::posix(errno, "stat " + std::string(relative)));
    if (!S_ISREG(st.st_mode)) return fail(PlatformError::Invalid, "not a regular file: " + std::string(relative));
    return readAll(file.borrow(), limit);
}

Result<void> Directory::writeFileAtomically(std::string_view relative, std::span<const std::uint8_t> bytes, mode_t mode,
                                            std::optional<ProtectionClass> protection) const {
    auto [parent, name] = splitLast(relative);
    if (!isPlainName(name)) return fail(PlatformError::Invalid, "no file name in " + std::string(relative));
    TRY_ASSIGN(UniqueFd folder, openUnder(fd(), parent, kDirectoryFlags));
    return writeFileAtomicallyAt(folder.borrow(), name, bytes, mode, protection);
}

Result<void> Directory::writeFileAtomically(std::string_view relative, std::string_view text, mode_t mode,
                                            std::optional<ProtectionClass> protection) const {
    return writeFileAtomically(
        relative, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode,
        protection);
}

Result<std::vector<std::string>> Directory::list(std::string_view relative) const {
    auto folder = openUnder(fd(), relative, kDirectoryFlags);
    if (!folder) {
        // A path that exists but is not a folder still fails, with ENOTDIR.
        if (isMissing(folder.error())) return std::vector<std::string>{};
        return fail(folder.error());
    }
    return namesIn(folder->borrow());
}

Result<void> Directory::remove(std::string_view relative) const {
    auto [parent, name] = splitLast(relative);
    // openUnder sees only the parent path, so the last name needs its own check: this keeps "" and
    // "." from meaning the folder itself and ".." from naming its parent.
    if (!isPlainName(name)) return fail(PlatformError::Invalid, "nothing to remove in " + std::string(relative));
    auto folder = openUnder(fd(), parent, kDirectoryFlags);
    if (!folder) {
        // A missing parent means the entry is missing too, which counts as removed.
        if (isMissing(folder.error())) return {};
        return fail(folder.error());
    }
    return removeEntry(folder->borrow(), name);
}

Result<struct ::stat> Directory::status(std::string_view relative) const {
    auto [parent, name] = splitLast(relative);
    TRY_ASSIGN(UniqueFd folder, openUnder(fd(), parent, kDirectoryFlags));
    struct ::stat st {};
    if (::fstatat(folder.get(), name.empty() ? "." : name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(Error::posix(errno, "status of " + std::string(relative)));
    return st;
}

Result<void> Directory::rename(std::string_view from, std::string_view to) const {
    auto [fromParent, fromName] = splitLast(from);
    auto [toParent, toName] = splitLast(to);
    if (!isPlainName(fromName) || !isPlainName(toName))
        return fail(PlatformError::Invalid, "cannot rename " + std::string(from) + " to " + std::string(to));
    TRY_ASSIGN(UniqueFd source, openUnder(fd(), fromParent, kDirectoryFlags));
    TRY_ASSIGN(UniqueFd target, openUnder(fd(), toParent, kDirectoryFlags));
    // Acts on the names themselves, so a link is renamed and not its target. Entries on different
    // file systems fail with EXDEV.
    if (::renameat(source.get(), fromName.c_str(), target.get(), toName.c_str()) != 0)
        return fail(Error::posix(errno, "rename " + std::string(from) + " to " + std::string(to)));
    return {};
}

Result<void> Directory::moveWithoutReplacing(std::string_view from, const Directory& to, std::string_view toRelative) const {
    auto [fromParent, fromName] = splitLast(from);
    auto [toParent, toName] = splitLast(toRelative);
    if (!isPlainName(fromName) || !isPlainName(toName))
        return fail(PlatformError::Invalid, "cannot move " + std::string(from) + " to " + std::string(toRelative));
    TRY_ASSIGN(UniqueFd source, openUnder(fd(), fromParent, kDirectoryFlags));
    TRY_ASSIGN(UniqueFd target, openUnder(to.fd(), toParent, kDirectoryFlags));
    // RENAME_NOREPLACE joins the test and the move in one kernel step; calling exists() and then
    // rename() would leave a gap in which another process could create the target. There is no
    // fallback to copying across file systems.
    if (::renameat2(source.get(), fromName.c_str(), target.get(), toName.c_str(), RENAME_NOREPLACE) != 0)
        return fail(Error::posix(errno, "move " + std::string(from) + " to " + std::string(toRelative)));
    return {};
}

Result<void> Directory::setMode(std::string_view relative, mode_t mode) const {
    // O_NONBLOCK keeps a FIFO from stalling the open. Opening for reading also means that the
    // caller needs read permission on the item.
    TRY_ASSIGN(UniqueFd item, openFile(relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (::fchmod(item.get(), mode) != 0) return fail(Error::posix(errno, "chmod " + std::string(relative)));
    return {};
}

Result<void> Directory::lockExclusively() const {
    // A signal can interrupt the wait, so EINTR starts it again; the call may block for as long as
    // another holder keeps the lock.
    while (::flock(fd().get(), LOCK_EX) != 0)
        if (errno != EINTR) return fail(Error::posix(errno, "lock"));
    return {};
}

Result<void> Directory::createSymlink(std::string_view relative, std::string_view target) const {
    auto [parent, name] = splitLast(relative);
    if (!isPlainName(name)) return fail(PlatformError::Invalid, "no link name in " + std::string(relative));
    TRY_ASSIGN(UniqueFd folder, openUnder(fd(), parent, kDirectoryFlags));
    // The target is stored as given, without being checked or having to exist. A name already
    // taken fails with EEXIST.
    if (::symlinkat(std::string(target).c_str(), folder.get(), name.c_str()) != 0)
        return fail(Error::posix(errno, "link " + std::string(relative)));
    return {};
}

std::optional<std::string> Directory::readSymlink(std::string_view relative) const {
    auto [parent, name] = splitLast(relative);
    if (!isPlainName(name)) return std::nullopt;
    // An entry of this folder itself needs no second open.
    Result<UniqueFd> folder = UniqueFd();
    // `folder` starts as a successful Result holding no descriptor, so the check that follows
    // passes for an empty parent and readlinkat uses fd() instead.
    if (!parent.empty()) folder = openUnder(fd(), parent, kDirectoryFlags);
    if (!folder) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::readlinkat(parent.empty() ? fd().get() : folder->get(), name.c_str(), buffer, sizeof buffer);
    // readlinkat cuts a long target without an error, so a full buffer counts as too long: 4095
    // bytes pass, 4096 do not. It adds no NUL, hence the explicit length.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

Result<void> Directory::copyTreeFrom(BorrowedFd source, std::string_view relative) const {
    auto [parent, name] = splitLast(relative);
    if (!isPlainName(name)) return fail(PlatformError::Invalid, "no folder name in " + std::string(relative));
    TRY_ASSIGN(UniqueFd folder, openUnder(fd(), parent, kDirectoryFlags));
    struct stat st {};
    if (::fstat(source.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(PlatformError::Invalid, "source is not a folder");
    // Stays outside the lambda: if the target already exists, EEXIST returns here, before the
    // cleanup that would delete the existing tree.
    if (::mkdirat(folder.get(), name.c_str(), st.st_mode & 07777) != 0) return fail(Error::posix(errno, "mkdir " + name));
    // Named in the capture: clang before 16 cannot capture a structured binding (fuzz builds).
    auto copied = [&, &name = name]() -> Result<void> {
        UniqueFd into(::openat(folder.get(), name.c_str(), kDirectoryFlags | O_NOFOLLOW | O_CLOEXEC));
        if (!into.valid()) return fail(Error::posix(errno, "open " + name));
        return copyContents(source, into.borrow());
    }();
    // Also reached when the new folder cannot be opened. The result of the removal is dropped so
    // that the caller gets the error of the copy.
    if (!copied) {
        (void)removeEntry(folder.borrow(), name);
        return copied;
    }
    return {};
}

}  // namespace common::fs
