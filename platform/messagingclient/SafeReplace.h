#pragma once
// The file manager's safe replace: the item at `newItem` takes the place of `target` in one
// step (an atomic exchange when something is there), the old item passes through `backupName`
// beside the target and is then removed. On failure the target is as it was. Device paths on
// one volume.

#include <string>
#include <string_view>

#include "common/core/Result.h"

namespace platform::messagingclient {

common::Result<void> replaceItem(const std::string& targetDevicePath, const std::string& newItemDevicePath, std::string_view backupName);

}  // namespace platform::messagingclient
