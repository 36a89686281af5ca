#pragma once
// Every state file of the system is written through writeFileAtomically: a temporary file in
// the same folder, fsync, then rename over the old one, so a crash leaves the old or the new
// file, never a torn one.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "common/core/Result.h"
#include "common/fs/Protection.h"

namespace common::fs {

Result<void> writeFileAtomically(const std::filesystem::path& host, std::span<const std::uint8_t> bytes,
                                 mode_t mode = 0600, std::optional<ProtectionClass> protection = std::nullopt);
Result<void> writeFileAtomically(const std::filesystem::path& host, std::string_view text, mode_t mode = 0600,
                                 std::optional<ProtectionClass> protection = std::nullopt);
// A new file (never through a link; whatever is at the path already fails it with 17) holding
// `bytes`, flushed to disk before success.
Result<void> writeNewFile(const std::filesystem::path& host, std::span<const std::uint8_t> bytes, mode_t mode = 0600,
                          std::optional<ProtectionClass> protection = std::nullopt);
// Reads a whole file; refuses one larger than `limit` bytes.
Result<Bytes> readFile(const std::filesystem::path& host, std::size_t limit = std::size_t(1) << 30);
Result<Bytes> readAll(BorrowedFd fd, std::size_t limit = std::size_t(1) << 30);
// One read(2) into `buffer`, retried when interrupted: the bytes read, 0 at the end.
Result<std::size_t> readSome(BorrowedFd fd, std::span<std::uint8_t> buffer);
// pread(2) until `buffer` is full or the file ends, from `offset` (the descriptor's position
// stays): the bytes read.
Result<std::size_t> readAt(BorrowedFd fd, std::span<std::uint8_t> buffer, std::uint64_t offset);
// mkdir -p with a mode for the folders it makes.
Result<void> makeDirectories(const std::filesystem::path& host, mode_t mode = 0755);
// Makes the folder or empty file at `host` unless something is there already, with exactly
// `mode` (past the umask) and, for a file, `protection`. It is made under a name of its own and
// moved into place once ready, so a process of another user never meets it narrower (and, say,
// opens it read-only for good); another process that made it first wins.
Result<void> makeWhenReady(const std::filesystem::path& host, bool folder, mode_t mode,
                           std::optional<ProtectionClass> protection = std::nullopt);
// A new folder (mode 0700) named by `hostTemplate` with its trailing six "X" replaced by a
// unique suffix; the folder that holds it must exist.
Result<std::filesystem::path> makeUniqueDirectory(const std::filesystem::path& hostTemplate);

}  // namespace common::fs
