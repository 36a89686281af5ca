#pragma once
// The daemon's one log: every line at the default level.

#include "common/log/Log.h"

namespace tiklosystemsettingsd {

inline constexpr common::Log kYSSLog{"com.tamsor.tiklosystemsettings", "daemon"};

}  // namespace tiklosystemsettingsd
