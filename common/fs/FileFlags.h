#pragma once
// File flags in the platform's numbering, over the Linux inode flags that match them. Only the
// user-immutable flag is kept: an immutable item can be neither changed, renamed nor unlinked
// until the flag is cleared (root may clear it).

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace common::fs {

inline constexpr std::uint32_t kUserImmutable = 0x2;

// The flags of a regular file or directory; never follows a final symbolic link (a link has
// no flags: 0).
Result<std::uint32_t> fileFlags(const std::filesystem::path& host);
// lchflags: sets the flags a link would have left alone; a symbolic link fails as unsupported.
Result<void> setFileFlags(const std::filesystem::path& host, std::uint32_t flags);
// The same for the entry `name` of an open directory, reached without following a link.
Result<std::uint32_t> fileFlagsAt(BorrowedFd directory, const std::string& name);
Result<void> setFileFlagsAt(BorrowedFd directory, const std::string& name, std::uint32_t flags);

}  // namespace common::fs
