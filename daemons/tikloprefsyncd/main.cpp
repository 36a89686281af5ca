// tikloprefsyncd: keeps preference domains of the wrist device in step with the paired phone.
// Started on demand by the launch service.

#include "common/log/Logging.h"
#include "daemons/tikloprefsyncd/YPSLog.h"
#include "daemons/tikloprefsyncd/YPSServer.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/launch/Launch.h"

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("tikloprefsyncd");
    // The start-up re-send and the purge timer follow the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        tikloprefsyncd::kYPSLog.log("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    static const auto server = tikloprefsyncd::YPSServer::create();  // for the life of the process
    platform::runMainLoop();
    return 1;
}
