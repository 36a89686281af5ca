// tiklophotosd: keeps the photos the wearer chose on the paired phone in the device's photo
// library. Started on demand by the launch service (its channel's launch notification).

#include "common/log/Logging.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/legacy/YPTOTikloSide.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/launch/Launch.h"

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("tiklophotosd");
    // Expiry passes follow the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        tiklophotosd::kAppLog.log("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    static const auto daemon = tiklophotosd::YPTOTikloSide::create();  // for the life of the process
    if (auto started = daemon->start(); !started) {
        tiklophotosd::kAppLog.error("Could not start: %@", started.error());
        return 1;
    }
    platform::runMainLoop();
    return 0;
}
