#pragma once
// The per-user directory suffix of this process: once set, its per-user temporary directory is
// "<its user's temporary directory>/<suffix>" (made 0700 when missing) and TMPDIR names it (as a
// host path), so what one program leaves there stays apart from the user's other programs.
// Set it early in main, before other threads read the environment.

#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"

namespace platform::procinfo {

// Fails for a suffix that is empty, ".", ".." or holds a "/", and when the device's passwd
// lacks the process's user.
common::Result<void> setUserDirectorySuffix(std::string_view suffix);
// The device path of this process's per-user temporary directory: the user's own until a
// suffix is set; none when the device's passwd lacks the user.
std::optional<std::string> userTemporaryDirectory();

}  // namespace platform::procinfo
