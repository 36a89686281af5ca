#pragma once
// The contacts stores' files belong to the mobile user, whoever made them: a root process (a
// tool, a test) making a file first must not lock the mobile daemons out.

#include <string>
#include <vector>

#include "common/log/Log.h"

namespace platform::contacts {

// Gives `folder` and those of `files` that exist (device paths) to mobile; only root can.
void giveStoreFilesToMobile(const std::string& folder, const std::vector<std::string>& files, const common::Log& log);

}  // namespace platform::contacts
