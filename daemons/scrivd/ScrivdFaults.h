#pragma once
// The daemon's status lines (the simple system log, sender "com.tamsor.scrivd") and the ends
// of a broken invariant: "BUG IN SKORDEL: " for its own fault, "BUG IN CLIENT OF SKORDEL: "
// for a caller's misuse.

#include <cstdint>
#include <string_view>

namespace scrivd {

inline constexpr std::string_view kSender = "com.tamsor.scrivd";
enum LogLevel : int { kLogError = 3, kLogWarning = 4, kLogNotice = 5 };

// Formats into a 1024-byte line first, as every status line of the daemon.
[[gnu::format(printf, 2, 3)]] void logStatus(int level, const char* format, ...);
// A failed call whose work goes on: its error number goes to the fault log.
void logFault(std::string_view what, int errorNumber);

[[noreturn]] void bug(std::string_view what, std::uint64_t code = 0);
[[noreturn]] void clientBug(std::string_view what, std::uint64_t code = 0);

// Closes a descriptor of the daemon's own: one the kernel says is not open is a caller's bug.
void closeOrDie(int fd);

}  // namespace scrivd
