#pragma once
// The media remote daemon's log: subsystem "com.tamsor.tiklomusic", category "TikloMediaRemote".

#include "common/log/Log.h"

namespace tiklomediaremoted {

inline const common::Log kYMRDLog{"com.tamsor.tiklomusic", "TikloMediaRemote"};

}  // namespace tiklomediaremoted
