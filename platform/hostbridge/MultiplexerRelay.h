#pragma once
// The multiplexer stand-in's byte relay: everything a host sends goes to the device end and back,
// unchanged, until either side closes.

#include "common/core/Fd.h"

namespace platform::hostbridge {

// Blocks until one side closes or fails; both are closed on return.
void relay(common::UniqueFd host, common::UniqueFd device);

}  // namespace platform::hostbridge
