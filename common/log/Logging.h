#pragma once
// Process-wide logging settings. Each is safe to change from any thread at any time.

#include <string>
#include <string_view>

#include "common/log/Level.h"

namespace common::log {

// The name records carry as their sender; by default the executable's short name.
void setProcessName(std::string name);
std::string processName();

// Messages below this level reach only sinks that want every level. Default: Info, or
// $WRIST_LOG_LEVEL ("debug", "info", "default", "error", "fault").
void setLevel(Level level);
Level level();

// Whether private values are shown instead of "<private>": off, unless $WRIST_LOG_PRIVATE_DATA
// is "1" (internal builds with private data enabled).
void setPrivateDataShown(bool shown);
bool privateDataShown();

}  // namespace common::log
