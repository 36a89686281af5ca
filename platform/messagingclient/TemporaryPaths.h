#pragma once
// The messaging client framework's temporary paths: each a fresh folder of its own (mode 0700)
// in the process user's temporary directory, so what is put there meets nothing else.

#include <string>
#include <string_view>

#include "common/core/Result.h"

namespace platform::messagingclient {

// A device path "<user tmp>/<random>/<name>" whose folder exists and is empty. `name` is taken
// by its last component only; an empty name, "." or ".." is refused.
common::Result<std::string> randomTemporaryPathWithFileName(std::string_view name);

}  // namespace platform::messagingclient
