// ContactDbMedic: the contacts database doctor, started on demand by a message to its service.

#include "daemons/ContactDbMedic/ContactDbMedic.h"
#include "platform/device/Device.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    // Its sleeps and waits run on the device's clocks.
    (void)platform::device::Device::shared().followDeviceClocks();
    return dbmedic::ContactDbMedic::shared().run();
}
