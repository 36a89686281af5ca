#pragma once
// The process-path query: where a running process's executable lies, read into a buffer of
// `capacity` bytes (a longer path is cut). None when the process is gone or may not be read.
// The path is the host's; common::fs::devicePathOf() gives the device path.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform::procinfo {

inline constexpr std::size_t kProcessPathCapacity = 4096;

std::optional<std::string> processPath(pid_t pid, std::size_t capacity = kProcessPathCapacity);

}  // namespace platform::procinfo
