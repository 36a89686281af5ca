#pragma once
// The find-locally daemon's log handle.

#include "common/log/Log.h"

namespace tiklofindlocallyd {

inline constexpr common::Log kFindLocallyLog{"com.tamsor.zolvar", "FindLocally"};

}  // namespace tiklofindlocallyd
