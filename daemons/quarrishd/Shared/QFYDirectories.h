#pragma once
// Where the daemon keeps things, as device paths of the mobile user's domain: the staging
// location (one folder per app being installed), the log folder and the data folder.

#include <string>

#include "common/core/Result.h"

namespace quarrishd {

inline constexpr const char* kQFYStagingDirectory = "/var/mobile/Library/Caches/com.tamsor.Quarrish.staging";
inline constexpr const char* kQFYLogDirectory = "/var/mobile/Library/Logs/Quarrish";
inline constexpr const char* kQFYDataDirectory = "/var/mobile/Library/Quarrish";

// Makes nothing.
std::string QFYStagingDirectoryURL();
// Made (with its ancestors) when missing; a failure is logged and returned.
common::Result<std::string> QFYCopyStagingDirectory();
// Made when missing; the path also when making it failed (logged).
std::string QFYCopyLogDirectory();
// Makes nothing: the daemon's start creates it.
std::string QFYDataDirectoryURL();
// A new folder (mode 0700) named by the template, whose last component ends in six "X"
// replaced by a unique suffix; a POSIX-domain error ("mkdtemp failed for <template>") when it
// cannot be made, after an error line.
common::Result<std::string> QFYRandomDirWithTemplateURL(const std::string& templatePath);

}  // namespace quarrishd
