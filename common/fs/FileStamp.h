#pragma once
// What tells a file's contents apart without reading them: device, inode, size and the
// modification and change times. A cache of something parsed from a file keeps it while the
// file's stamp stays the same.
//
// File times come from a coarse clock, so a rewrite within one tick of the last change can
// leave every field as it was (an in-place write of the same size, or a new file that reuses the
// inode). A stamp is only trusted once its change time lies safely before the moment it was
// taken: then any later change must show a newer change time. A file changed just now is read
// again until it has settled.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace common::fs {

struct FileStamp {
    bool exists = false;
    mode_t type = 0;  // the S_IFMT bits
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNanos = 0;
    std::int64_t changedNanos = 0;
    // Whether the change time lay far enough before the moment the stamp was taken that a later
    // change cannot keep it (not part of the comparison).
    bool settled = false;

    // The same file in the same state, by what a change would touch.
    bool sameFileAs(const FileStamp& other) const {
        return exists == other.exists && type == other.type && device == other.device &&
               inode == other.inode && size == other.size && modifiedNanos == other.modifiedNanos &&
               changedNanos == other.changedNanos;
    }
    bool isRegularFile() const;
    bool isDirectory() const;
    // A cache keyed by `cached` may answer for the file now stamped `*this`.
    bool unchangedSince(const FileStamp& cached) const { return cached.settled && sameFileAs(cached); }
};

// stat(2) of a host path (links followed); a missing file (or a missing folder on the way) is a
// stamp with `exists` false, and settled.
Result<FileStamp> stampOf(const std::filesystem::path& host);
// fstat(2) of an open file.
Result<FileStamp> stampOf(BorrowedFd fd);

}  // namespace common::fs
