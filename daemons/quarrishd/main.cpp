// quarrishd: installs the apps the paired phone streams over the install link. Started by the
// launch service when the phone's connection request arrives on the install channel.

#include "common/log/Logging.h"
#include "daemons/quarrishd/QuarrishDaemon.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/launch/Launch.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("quarrishd");
    // The watchdog runs on the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        QFY_LOG_ERROR("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    quarrishd::QuarrishDaemon::shared().start();
    return platform::runMainLoop();
}
