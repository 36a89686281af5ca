#pragma once
// Sets this process's clocks to the device's: the wall-clock offset and the continuous and
// uptime clocks' advances, all in seconds, re-arming the timers they move. Used by the
// simulator for its own process and by clients that follow the device.

namespace platform::device {

void applyDeviceClocks(double offset, double continuousAdvance, double uptimeAdvance);

}  // namespace platform::device
