// tiklosystemsettingsd: answers the phone's system-settings requests, carries out its renaming
// and restart requests, mirrors airplane mode and hosts the storage-usage bundles. Started on
// demand by the launch service.

#include "common/log/Logging.h"
#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"
#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/launch/Launch.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("tiklosystemsettingsd");
    // Timers and the memory-warning window follow the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        tiklosystemsettingsd::kYSSLog.log("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    static const auto server = tiklosystemsettingsd::YSSBraskServer::create();  // for the life of the process
    return platform::runMainLoop();
}
