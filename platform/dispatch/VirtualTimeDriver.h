#pragma once
// Moving virtual time: fire due timers in deadline order, running everything they cause before
// moving on. Shared by VirtualTime and the main run loop under virtual time.

#include <optional>

#include "platform/dispatch/RunLoop.h"

namespace platform::detail {

// Returns once no work is runnable (draining the main queue when on the main thread).
void runUntilIdle();
// Advances by `limit` (forever when none); with `honourStop` a RunLoop stop ends it early.
RunLoop::Outcome runVirtualTime(std::optional<Duration> limit, bool honourStop);
// Advances to the earliest armed timer and fires it; false when none is armed.
bool fireNextTimer();

}  // namespace platform::detail
