#pragma once
// Checks on paths that the legacy layout's files name. Those files (container markers, the
// install map, the harbor map, bundles' Info.plist) are writable by the mobile user, while the
// migrator moves and installs with the installation service's rights, so no path read from them
// is taken on trust.

#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kxmigrator {

// `path` lies strictly inside `directory` (lexically, without "." or ".." components) and none
// of its existing components below `directory` is a symbolic link.
bool liesInside(const std::string& directory, const std::string& path);

// `path` lies inside the legacy root `root` (checked as liesInside, the root's own components
// included from the mobile home down) and, when it exists, is owned by the mobile user.
bool isOwnedLegacyItem(const std::string& root, const std::string& path);

// A property list read without following a final symbolic link.
common::Result<common::Value> readPropertyListNoFollow(const std::string& devicePath);
common::Result<common::Bytes> readFileNoFollow(const std::string& devicePath);

}  // namespace kxmigrator
