#pragma once
// The folders a new data volume gets before first use: the mobile user's home with its Library
// and Media, the system's folders under /private/var, each with its mode and owner (looked up by
// name in the root's own user database). createSkeleton makes them.

#include <filesystem>

#include "common/core/Result.h"

namespace common::fs {

// Makes each folder that is missing, with its mode and owner; folders already there are left as
// they are. A user the database lacks leaves the folder to root, a group it lacks to the owner's
// own group.
Result<void> makeDefaultFolders(const std::filesystem::path& root);

}  // namespace common::fs
