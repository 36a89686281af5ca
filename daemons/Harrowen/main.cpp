// Harrowen: the paired-device log submission daemon, started by the launch service for its
// scheduled activities.

#include "daemons/Harrowen/LogTransfer.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    // The watchdog measures from the last success on the device's clock.
    (void)platform::device::Device::shared().followDeviceClocks();
    if (!harrowen::LogTransfer::shared().start()) return 1;
    platform::dispatchMain();
}
