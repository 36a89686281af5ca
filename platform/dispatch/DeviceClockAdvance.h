#pragma once
// The device simulator's hook for time passing on the device ahead of the host (a person or a
// test skipping ahead): this process's uptime and continuous clocks run `total` ahead of the
// host's boot clocks. Uptime takes only what was added while the device was awake, since it
// stands still through sleep. Timers on both clocks re-arm against the new readings. The total
// never shrinks (the boot clocks never run backwards); a smaller one is ignored.

#include "platform/dispatch/DispatchTime.h"

namespace platform {

void setDeviceClockAdvance(Duration total);
Duration deviceClockAdvance();

}  // namespace platform
