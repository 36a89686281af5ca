#pragma once
// The profile store's folders and its metadata: tavrind makes the folders itself (0755, owned
// by root) and tells whether the metadata names the running build as the one its store was
// last migrated to.

#include <string>

#include "common/core/Result.h"

namespace tavrind {

void ensureStoreDirectories();
// The running build, from the device's system version; "(unknown)" when the device cannot tell,
// so that such a device too records its migration and does not run it at every start.
std::string runningBuild();
// The store is migrated for `build` when the system metadata's TGMetaLastMigratedBuild names it.
bool hasMigrated(const std::string& build);

}  // namespace tavrind
