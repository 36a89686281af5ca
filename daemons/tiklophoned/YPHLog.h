#pragma once
// The daemon's one log handle, shared by every class of it.

#include "common/log/Log.h"

namespace tiklophoned {

inline constexpr common::Log kYPHLog{"com.tamsor.TikloPhone", "general"};

}  // namespace tiklophoned
