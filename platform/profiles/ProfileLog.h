#pragma once
// The configuration-profile framework's logs, one per category: 0 general, 1 device
// management, 2 service.

#include "common/log/Log.h"

namespace platform::profiles {

inline constexpr common::Log kGeneralLog{"com.tamsor.configprofiles", "0"};
inline constexpr common::Log kDeviceManagementLog{"com.tamsor.configprofiles", "1"};
inline constexpr common::Log kServiceLog{"com.tamsor.configprofiles", "2"};

}  // namespace platform::profiles
