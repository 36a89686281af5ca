#pragma once
// The configuration-profile framework's ownership repair: gives the mobile user a file, or
// everything inside a folder, that root may have created. Run as root on paths in folders the
// mobile user can write, so nothing is reached through a symbolic link (a planted link is
// changed itself, never its target) and the walk stays on the folder's own file system.

#include <string_view>

#include "common/core/Result.h"

namespace platform::profiles {

// `options`: none defined; 0.
common::Result<void> changeOwnershipOfFileToMobile(std::string_view devicePath, int options = 0);
// The folder's contents, at every depth; the folder itself keeps its owner.
common::Result<void> changeOwnershipOfDirectoryContentsToMobile(std::string_view devicePath, int options = 0);

}  // namespace platform::profiles
