#pragma once
// Work posted to run when the main queue falls idle, coalesced by name: a post whose name is
// already waiting joins it, so requests made before that moment end in one run. "Idle" is
// the moment the main queue has run every block queued before the request, so a run never
// cuts in ahead of work already waiting there; a run that posts again waits for the next one.
// Callable from any thread; the blocks run on the main queue.

#include <string>

#include "common/core/Callback.h"

namespace platform {

// Runs `block` at the main queue's next idle moment, unless a post of `name` is still waiting
// (then `block` is dropped: the waiting one stands for both). True when this post was queued.
bool postWhenIdle(std::string name, common::OnceCallback<void()> block);

}  // namespace platform
