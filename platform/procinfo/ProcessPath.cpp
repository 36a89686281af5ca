/*
 * Resolves a pid to its executable by reading the /proc exe link into a buffer of the caller's
 * size.
 */
#include "platform/procinfo/ProcessPath.h"

#include <unistd.h>

#include <vector>

namespace platform::procinfo {

std::optional<std::string> processPath(pid_t pid, std::size_t capacity) {
    if (pid <= 0 || capacity == 0) return std::nullopt;
    std::vector<char> buffer(capacity);
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 1) return std::nullopt;
    // readlink() adds no terminating zero, so the length must come from its return value.
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace platform::procinfo
