#pragma once
// The daemon's log handle.

#include "common/log/Log.h"

namespace iconfetchd {

inline constexpr common::Log kYRGLog{"com.tamsor.tikloresourcegrabber", "daemon"};

}  // namespace iconfetchd
