#pragma once
// The daemon's one log. Names of domains, keys, containers and paths are public; preference
// values stay private.

#include "common/log/Log.h"

namespace tikloprefsyncd {

inline constexpr common::Log kYPSLog{"com.tamsor.tikloprefsync", "daemon"};

}  // namespace tikloprefsyncd
