#pragma once
// The companion setup support library's two channels of the unified log: "setup" (the setup
// screens and flow) and "companion" (the link to the phone and the library's own work).

#include "common/log/Log.h"

namespace platform::companionsetup {

inline constexpr const char* kLogSubsystem = "com.tamsor.companionsetup";
inline constexpr common::Log kSetupLog{kLogSubsystem, "setup"};
inline constexpr common::Log kCompanionLog{kLogSubsystem, "companion"};

}  // namespace platform::companionsetup
