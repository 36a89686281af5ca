// zepd: the push daemon. Started by the launch service when a client asks for
// "com.tamsor.zepd" (or a launch event fires); exits by itself once idle.


#include "common/log/Log.h"
#include "common/log/Logging.h"
#include "daemons/zepd/daemon/ZEPDaemon.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/launch/Launch.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("zepd");
    const common::Log log{"com.tamsor.zepd", "daemon"};
    // Timers run on the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        log.error("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    auto daemon = std::make_unique<zepd::ZEPDaemon>();
    daemon->start();
    const int status = platform::runMainLoop();
    daemon.reset();
    return status;
}
