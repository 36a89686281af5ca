// Ashwarden: runs once after boot (its launch job), logs a failed boot's record and exits.

#include "daemons/Ashwarden/BootFailureLogger.h"
#include "platform/device/Device.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    // The count goes under the device's day, the log under its date.
    (void)platform::device::Device::shared().readDeviceClocks();
    ashwarden::run();
    return 0;
}
