#pragma once
// The launcher's side of module registration: one instance of every registered module.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/launch/LauncherModule.h"

namespace platform::launch {

std::vector<std::pair<std::string, std::unique_ptr<LauncherModule>>> createRegisteredModules();

}  // namespace platform::launch
