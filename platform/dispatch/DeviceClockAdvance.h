#pragma once
// The device simulator's hook for time passing on the device ahead of the host (a person or a
// test skipping ahead): this process's continuous and uptime clocks run so far ahead of the
// host's boot clocks. The device's uptime takes only what passed while it was awake, so it
// keeps its own total. Timers on both clocks re-arm against the new readings. Neither total
// ever shrinks (the boot clocks never run backwards); a smaller one is ignored.

#include "platform/dispatch/DispatchTime.h"

namespace platform {

struct DeviceClockAdvance {
    Duration continuous{};
    Duration uptime{};
};

void setDeviceClockAdvance(DeviceClockAdvance total);
DeviceClockAdvance deviceClockAdvance();

}  // namespace platform
