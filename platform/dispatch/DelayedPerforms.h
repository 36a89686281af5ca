#pragma once
// Delayed performs on the main queue, each filed under a target and a selector name, so that a
// caller can cancel every earlier perform of the same pair before filing a new one (a debounce:
// calls closer together than the delay end in one perform, the delay after the last call).
// Callable from any thread; the blocks run on the main queue, on the uptime clock.

#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "platform/dispatch/DispatchTime.h"

namespace platform {

void performAfterDelay(const void* target, std::string selector, Duration delay, common::OnceCallback<void()> block);
// Cancels every perform of (target, selector) that has not started yet.
void cancelPreviousPerforms(const void* target, std::string_view selector);

}  // namespace platform
