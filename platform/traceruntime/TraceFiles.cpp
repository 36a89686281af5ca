/*
 * Wraps the POSIX file calls, adding what each needs to be used without further care: retries
 * after interruption, resumption of short writes, refusal to follow links where a tree is removed
 * or a file mapped, and an errno that survives the closing of temporary descriptors. Tree removal
 * is built on listDirectory, which reads a whole directory before anything in it is deleted.
 * FileMapping owns its mapped memory and releases it exactly once, passing ownership on by move.
 */
#include "platform/traceruntime/TraceFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform::traceruntime {

int openAt(int directory, const char* path, int flags, mode_t mode) {
    int fd;
    do fd = ::openat(directory, path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int closeFd(int fd) { return ::close(fd); }

// Each round resumes after the bytes already taken. On -1 part of the buffer may already be in the
// file; a size of 0 returns 0 without calling write.
ssize_t writeAll(int fd, const void* bytes, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t writevAll(int fd, std::span<const iovec> pieces) {
    // A private copy, because short writes trim the pieces in place and the caller's are const.
    std::vector<iovec> rest(pieces.begin(), pieces.end());
    std::size_t first = 0, total = 0;
    while (first < rest.size()) {
        // Empty pieces are stepped over first: a writev of nothing but empty pieces returns 0, and
        // the loop would never advance.
        if (rest[first].iov_len == 0) {
            ++first;
            continue;
        }
        // writev refuses more than IOV_MAX pieces in a call, so longer lists go out in batches.
        const int count = static_cast<int>(std::min<std::size_t>(rest.size() - first, IOV_MAX));
        ssize_t n = ::writev(fd, rest.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        total += static_cast<std::size_t>(n);
        // Consumes what was written. With pieces of 10 and 20 bytes and n = 15, the first takes 10
        // and is passed; the second takes 5, leaving its base 5 further on and 15 bytes for the
        // next writev.
        while (n > 0 && first < rest.size()) {
            const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), rest[first].iov_len);
            rest[first].iov_base = static_cast<std::uint8_t*>(rest[first].iov_base) + take;
            rest[first].iov_len -= take;
            n -= static_cast<ssize_t>(take);
            if (rest[first].iov_len == 0) ++first;
        }
    }
    return static_cast<ssize_t>(total);
}

int syncFile(int fd) { return ::fsync(fd); }
off_t seekEnd(int fd) { return ::lseek(fd, 0, SEEK_END); }
int truncateTo(int fd, off_t size) { return ::ftruncate(fd, size); }
int statOf(int fd, struct stat& out) { return ::fstat(fd, &out); }
int statAt(int directory, const char* path, struct stat& out, bool followLinks) {
    return ::fstatat(directory, path, &out, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}
int makeDirectory(int directory, const char* path, mode_t mode) { return ::mkdirat(directory, path, mode); }

// Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". The search starts at 1 so that a
// leading slash does not yield an empty prefix.
int makeDirectories(int directory, const std::string& path, mode_t mode) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdirat(directory, prefix.c_str(), mode) != 0 && errno != EEXIST) return -1;
        if (slash == std::string::npos) return 0;
    }
}

int changeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
// O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
int changeModeAt(int directory, const char* path, mode_t mode) {
    // Without following links: open the entry itself, refusing a link.
    const int fd = openAt(directory, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    const int result = ::fchmod(fd, mode);
    // close may overwrite errno, and the caller should see the one from fchmod.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}
int renameAt(int directory, const char* from, const char* to) { return ::renameat(directory, from, directory, to); }
int unlinkAt(int directory, const char* path, bool isDirectory) {
    return ::unlinkat(directory, path, isDirectory ? AT_REMOVEDIR : 0);
}

// Works depth first, since a directory can be removed only once empty. A failed child does not
// stop its siblings; it only turns the result into -1. One descriptor stays open per level of
// nesting.
int removeTreeAt(int directory, const char* path) {
    struct stat st {};
    if (::fstatat(directory, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(directory, path, 0);
    // O_NOFOLLOW matters even after the check above: if the entry has become a link meanwhile, the
    // open fails instead of descending into the link's target.
    const int fd = openAt(directory, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return -1;
    std::vector<DirectoryEntry> entries;
    int result = listDirectory(fd, entries);
    for (const DirectoryEntry& e : entries)
        if (removeTreeAt(fd, e.name.c_str()) != 0) result = -1;
    ::close(fd);
    if (::unlinkat(directory, path, AT_REMOVEDIR) != 0) result = -1;
    return result;
}

// Shares removeTreeAt's rules for the children, but a `path` that is itself a link gives -1 and
// its target is left alone.
int removeContentsAt(int directory, const char* path) {
    const int fd = openAt(directory, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    std::vector<DirectoryEntry> entries;
    int result = listDirectory(fd, entries);
    for (const DirectoryEntry& e : entries)
        if (removeTreeAt(fd, e.name.c_str()) != 0) result = -1;
    ::close(fd);
    return result;
}

// mkostemp rewrites the string's own buffer, so on success `pathTemplate` holds the created file's
// name.
int makeTemporaryAt(std::string& pathTemplate) { return ::mkostemp(pathTemplate.data(), O_CLOEXEC); }

int setAttributeAt(const char* path, const char* name, const void* value, std::size_t size) {
    return ::lsetxattr(path, name, value, size, 0);
}

// A size of 0 asks for the attribute's length without copying it.
ssize_t getAttributeAt(const char* path, const char* name, void* value, std::size_t size) {
    return ::lgetxattr(path, name, value, size);
}

int touchAt(int directory, const char* path) { return ::utimensat(directory, path, nullptr, 0); }

int setAttribute(int fd, const char* name, const void* value, std::size_t size) {
    return ::fsetxattr(fd, name, value, size, 0);
}

std::string readLinkAt(int directory, const char* path) {
    char target[4096];
    // readlinkat adds no terminating NUL, so the length must come from `n`.
    const ssize_t n = ::readlinkat(directory, path, target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Works on a duplicate because closedir closes the descriptor it was given. Duplicates share one
// read position, hence the rewind, and the caller's position moves too. Entries are appended to
// `out`, and those read before a failure stay there.
int listDirectory(int directory, std::vector<DirectoryEntry>& out) {
    const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -1;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return -1;
    }
    ::rewinddir(dir);
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        // Removal relies on this filter: with "." or ".." listed, removeTreeAt would recurse into
        // the directory itself or its parent.
        if (name != "." && name != "..") out.push_back({std::string(name), e->d_type});
    }
    const int saved = errno;
    ::closedir(dir);
    errno = saved;
    return saved ? -1 : 0;
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    // Without this test a self-move would unmap the memory and keep the pointer to it.
    if (this != &other) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}
FileMapping::~FileMapping() {
    if (data_) ::munmap(data_, size_);
}

// An unset result has two meanings, told apart by errno: 0 for an empty file, otherwise the
// failure. Empty files are handled separately because mmap rejects a length of 0.
FileMapping FileMapping::mapDescriptor(int fd) {
    FileMapping mapping;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return mapping;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return mapping;
    }
    if (st.st_size > 0) {
        void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
            mapping.data_ = data;
            mapping.size_ = static_cast<std::size_t>(st.st_size);
        }
    } else {
        errno = 0;
    }
    return mapping;
}

FileMapping FileMapping::mapAt(int directory, const char* path) {
    const int fd = openAt(directory, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return FileMapping();
    // The mapping outlives the descriptor, so closing it right away is fine; errno is carried
    // across the close, including the 0 that marks an empty file.
    FileMapping mapping = mapDescriptor(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return mapping;
}

}  // namespace platform::traceruntime
