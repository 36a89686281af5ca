#pragma once
// A directory held open, and the files beneath it reached only through it: every relative
// path is opened with the kernel refusing a step that leaves the directory (RESOLVE_BENEATH),
// removals never follow a link, and copies refuse links and special files. A store whose
// names come from outside input lives in one of these, so a name such as ".." or "a/../../b"
// can fail, never touch a file elsewhere.
//
// Relative paths may have several components ("Faces/<uuid>/face.json"); an empty path or "."
// is the directory itself. Cheap to move; not copyable (dup() makes a second handle).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/fs/Protection.h"
#include "common/value/Value.h"

namespace common::fs {

class Directory {
public:
    Directory() = default;
    // Opens a host directory (creating it and its parents first with `create`).
    enum class Create { No, Yes };
    static Result<Directory> open(const std::filesystem::path& host, Create create = Create::No, mode_t mode = 0755);
    // Takes a descriptor of an open directory.
    static Result<Directory> adopt(UniqueFd directory);

    explicit operator bool() const { return fd_.valid(); }
    BorrowedFd fd() const { return fd_.borrow(); }
    Result<Directory> dup() const;
    // Gives the descriptor up (the handle is empty after).
    UniqueFd release() && { return std::move(fd_); }

    // A subdirectory, made with any missing parents when `create` says so.
    Result<Directory> subdirectory(std::string_view relative, Create create = Create::No, mode_t mode = 0755) const;
    Result<void> makeDirectories(std::string_view relative, mode_t mode = 0755) const;

    Result<UniqueFd> openFile(std::string_view relative, int flags, mode_t mode = 0) const;
    // Whether something (a link counts, not its target) is at the path.
    bool exists(std::string_view relative) const;
    bool isDirectory(std::string_view relative) const;
    Result<Bytes> readFile(std::string_view relative, std::size_t limit = std::size_t(1) << 30) const;
    // A temporary file beside the target, fsync, rename, fsync of the folder (as
    // writeFileAtomically); the protection class is the folder's unless given.
    Result<void> writeFileAtomically(std::string_view relative, std::span<const std::uint8_t> bytes, mode_t mode = 0600,
                                     std::optional<ProtectionClass> protection = std::nullopt) const;
    Result<void> writeFileAtomically(std::string_view relative, std::string_view text, mode_t mode = 0600,
                                     std::optional<ProtectionClass> protection = std::nullopt) const;

    // The names in a subdirectory ("" for this one), in the file system's order; a missing
    // directory lists as empty.
    Result<std::vector<std::string>> list(std::string_view relative = "") const;
    // Removes a file, a link or a whole tree; nothing there is not an error. Links inside are
    // removed, never followed.
    Result<void> remove(std::string_view relative) const;

    // The entry's status; a link is described itself, not followed.
    Result<struct ::stat> status(std::string_view relative) const;
    // Renames an entry; both paths stay beneath the directory, and an entry at `to` is replaced
    // as rename(2) would.
    Result<void> rename(std::string_view from, std::string_view to) const;

    // Moves an entry to `toRelative` beneath `to` (another open directory, or this one); an
    // entry already there is kept and the move fails with EEXIST (17).
    Result<void> moveWithoutReplacing(std::string_view from, const Directory& to, std::string_view toRelative) const;
    // Sets a regular file's or a folder's mode through a descriptor of it (a link is refused).
    Result<void> setMode(std::string_view relative, mode_t mode) const;
    // Waits for an exclusive advisory lock on the directory itself, held until the handle
    // (or its last duplicate) closes.
    Result<void> lockExclusively() const;
    Result<void> createSymlink(std::string_view relative, std::string_view target) const;
    // A link's target; none when the path is no link (or missing).
    std::optional<std::string> readSymlink(std::string_view relative) const;

    // Copies the tree of the open directory `source` to `relative` (which must not exist):
    // folders and regular files only; a link, a device or a pipe anywhere fails the copy,
    // which then leaves nothing behind.
    Result<void> copyTreeFrom(BorrowedFd source, std::string_view relative) const;

private:
    explicit Directory(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Whether a name from outside input can name one entry of a folder: not empty, at most 255
// bytes, no "/" or NUL, not "." or "..".
bool isSinglePathComponent(std::string_view name);

// Writes into an open folder: the primitive beneath both writeFileAtomically forms.
Result<void> writeFileAtomicallyAt(BorrowedFd folder, std::string_view name, std::span<const std::uint8_t> bytes,
                                   mode_t mode, std::optional<ProtectionClass> protection);

}  // namespace common::fs
