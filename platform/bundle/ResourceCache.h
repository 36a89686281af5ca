#pragma once
// What the bundle readers keep of bundles on disk, for the whole process: each bundle folder's
// localization names and each parsed strings table, keyed by host path and reused while the
// file's stamp (common/fs/FileStamp.h) says it is unchanged. A folder or table changed on disk
// is read again at its next use. Thread-safe.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace platform::bundle {

// The names of the ".lproj" folders in `bundle` ("Base" aside), sorted.
std::vector<std::string> cachedLocalizations(const std::filesystem::path& bundle);
// The table in `file`; null when it is not a regular file or not a dictionary.
std::shared_ptr<const common::Dictionary> cachedStringsTable(const std::filesystem::path& file);

}  // namespace platform::bundle
