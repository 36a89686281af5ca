#pragma once
// The photos sync daemon's logs: subsystem "com.tamsor.TikloPhotos", categories "app", "sync"
// and "calvren".

#include "common/log/Log.h"

namespace tiklophotosd {

inline constexpr common::Log kAppLog{"com.tamsor.TikloPhotos", "app"};
inline constexpr common::Log kSyncLog{"com.tamsor.TikloPhotos", "sync"};
inline constexpr common::Log kCalvrenLog{"com.tamsor.TikloPhotos", "calvren"};

}  // namespace tiklophotosd
