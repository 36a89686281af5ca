#pragma once
// Waits for the home-screen app: returns once the shell answers that it is up, or once
// `timeoutSeconds` have passed since `start` on the device's wall clock. Blocks the caller; run it
// off the main queue.

#include "common/value/Value.h"

namespace platform::mediasync {

inline constexpr double kHomeScreenWaitSeconds = 300;

// True when the home screen came up in time.
bool waitForHomeScreen(common::Date start, double timeoutSeconds = kHomeScreenWaitSeconds);

}  // namespace platform::mediasync
