// Flitcart: the crash log mover, started by the launch service when a device process or
// brockeld (for a host) asks it to gather the crash logs.

#include "daemons/Flitcart/FlitcartService.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    // Move times are recorded under the device's day.
    (void)platform::device::Device::shared().followDeviceClocks();
    if (const int status = flitcart::FlitcartService::shared().start(); status != 0) return status;
    platform::dispatchMain();
}
