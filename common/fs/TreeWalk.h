#pragma once
// A walk of a directory tree that never resolves a path twice: every entry is reached from its
// parent's open descriptor, so a link or rename planted during the walk cannot redirect it
// outside the tree. The walk is physical (links are reported, never followed), depth first
// (a directory before and after its contents), in the order the directories list their
// entries, and never descends into another file system.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace common::fs {

enum class WalkEntryKind {
    DirectoryBefore,      // a directory, before its contents
    DirectoryAfter,       // the same directory, after them
    File,                 // a regular file
    SymbolicLink,         // a link (its target is never looked at)
    Other,                // a socket, fifo or device
    UnreadableDirectory,  // a directory that could not be opened or listed (`error` says why)
    StatusUnavailable,    // an entry whose status could not be read (`error` says why)
};

struct WalkEntry {
    BorrowedFd parent;            // the directory holding the entry, for *at() calls
    std::string name;             // its name in `parent`
    std::filesystem::path path;   // host path, for messages only
    int depth = 0;                // 0 for the start item
    WalkEntryKind kind = WalkEntryKind::File;
    struct stat status {};        // lstat of the entry
    int error = 0;                // device error number for the two failure kinds

    // Opens the entry from its parent, never following a final link (O_NOFOLLOW is added).
    Result<UniqueFd> open(int flags) const;
};

// Calls `visit` for every entry; a visit answering false ends the walk (the result is then
// success: the caller knows why it stopped). Fails only when the start cannot be reached.
Result<void> walkTree(const std::filesystem::path& hostStart, const std::function<bool(const WalkEntry&)>& visit);

}  // namespace common::fs
