#pragma once
// Binary patches of changed files in delta updates, in the BSDIFF40 format of bsdiff 4: a
// 32-byte header ("BSDIFF40", control length, difference length, new size, little-endian),
// then three bzip2 streams: 24-byte control records (add length, copy length, sign-and-magnitude
// seek), the difference bytes added to the old file, the extra bytes copied as they are.
//
// The patch comes from outside, so beyond what bsdiff 4 writes it is held to: a record that
// would write past the declared new size is refused, the output must end exactly at that size,
// and a header or record length with bit 63 set is refused. Memory is constant (two 64 KiB
// buffers and the bzip2 readers); every file access is a positioned read or write.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/core/Fd.h"

namespace kestor {

// Stream tags of the I/O callbacks.
enum KXPatchStream : int {
    kKXPatchOldFile = 1,
    kKXPatchNewFile = 2,
    kKXPatchHeader = 3,
    kKXPatchControl = 4,
    kKXPatchDifference = 5,
    kKXPatchExtra = 6,
};

// (tag, buffer, length, offset) -> bytes moved, or -1.
using KXPatchReader = std::function<ssize_t(int tag, void* buffer, std::size_t length, std::uint64_t offset)>;
using KXPatchWriter = std::function<ssize_t(int tag, const void* buffer, std::size_t length, std::uint64_t offset)>;

bool patchFile(const KXPatchReader& oldReader, const KXPatchReader& patchReader, std::uint64_t patchSize,
               const KXPatchWriter& newWriter);

// Applies the patch at `patchPath` to `oldPath` (device paths), writing the new file into
// `output`, which stays open. 0 on success, -1 on failure (logged).
int patch_file(const std::string& oldPath, const std::string& patchPath, common::BorrowedFd output);

}  // namespace kestor
