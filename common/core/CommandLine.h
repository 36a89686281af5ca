#pragma once
// How every command-line tool of the system answers "--help" and a usage error: help goes to
// standard output with status 0; a usage error (an unknown command, wrong arguments) prints the
// usage on standard error with status 64 (EX_USAGE).

#include <string_view>

namespace common::cli {

inline constexpr int kUsageError = 64;

// Whether an argument before any "--" is "--help" or "-h".
bool wantsHelp(int argc, char** argv);

// Prints `usage` on standard output and returns 0.
int printHelp(std::string_view usage);

// Prints `usage` on standard error and returns kUsageError.
int usageError(std::string_view usage);

}  // namespace common::cli
