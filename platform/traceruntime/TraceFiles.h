#pragma once
// Whole-buffer writes and whole-file mappings, as the trace runtime gives them to the log
// daemon, and the few file calls of its store, each relative to an open directory. Failures
// return -1 (or an empty result) with errno set, as the calls they wrap: the daemon logs the
// error number and goes on.

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::traceruntime {

// Opens relative to `directory` (an absolute path ignores it); close-on-exec is always added.
int openAt(int directory, const char* path, int flags, mode_t mode = 0);
// The close result; the caller decides what a close of a descriptor that is not open means.
int closeFd(int fd);

// Writes every byte (retrying short writes and interruptions), or -1.
ssize_t writeAll(int fd, const void* bytes, std::size_t size);
ssize_t writevAll(int fd, std::span<const iovec> pieces);
int syncFile(int fd);
off_t seekEnd(int fd);
int truncateTo(int fd, off_t size);
int statOf(int fd, struct stat& out);
int statAt(int directory, const char* path, struct stat& out, bool followLinks);
int makeDirectory(int directory, const char* path, mode_t mode);
// Makes the directory and its missing parents; 0 also when it exists.
int makeDirectories(int directory, const std::string& path, mode_t mode);
int changeMode(int fd, mode_t mode);
int changeModeAt(int directory, const char* path, mode_t mode);
int renameAt(int directory, const char* from, const char* to);
int unlinkAt(int directory, const char* path, bool isDirectory = false);
// Removes a tree without following links; 0 when nothing is there.
int removeTreeAt(int directory, const char* path);
// Everything inside the directory, the directory itself kept; 0 when it does not exist.
int removeContentsAt(int directory, const char* path);
// A new file from a template ending in "XXXXXXXX" (which the unique name replaces), opened
// read-write and close-on-exec.
int makeTemporaryAt(std::string& pathTemplate);
int setAttribute(int fd, const char* name, const void* value, std::size_t size);
// The attribute of the file at `path` (not following a link): set, or read into `value` (its
// size, or -1).
int setAttributeAt(const char* path, const char* name, const void* value, std::size_t size);
ssize_t getAttributeAt(const char* path, const char* name, void* value, std::size_t size);
// Sets the access and modification times of the file at `path` to now.
int touchAt(int directory, const char* path);
// The symbolic link's target, or empty.
std::string readLinkAt(int directory, const char* path);

// The entries of a directory, through a duplicate of its descriptor, from the start.
struct DirectoryEntry {
    std::string name;
    unsigned char type = 0;  // DT_REG, DT_DIR, ... or DT_UNKNOWN
};
// -1 with errno when the directory cannot be read.
int listDirectory(int directory, std::vector<DirectoryEntry>& out);

// A read-only mapping of a whole file; an empty file maps to nothing with errno 0.
class FileMapping {
public:
    FileMapping() = default;
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping();

    static FileMapping mapAt(int directory, const char* path);
    // The whole of an open regular file; the descriptor stays open.
    static FileMapping mapDescriptor(int fd);
    explicit operator bool() const { return data_ != nullptr; }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform::traceruntime
