// iconfetchd: the icon daemon. Gives processes of the wrist device the icons of the paired
// phone's apps, answers the phone's requests for the wrist's own, and is started on demand by
// the launch service (a client, traffic on its channel, or a purge request).

#include <csignal>
#include <cstdlib>
#include <map>

#include "common/log/Logging.h"
#include "daemons/iconfetchd/YRGDaemon.h"
#include "daemons/iconfetchd/YRGLog.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Source.h"
#include "platform/firehose/SystemLog.h"
#include "platform/launch/Launch.h"

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("iconfetchd");
    // Abort timers follow the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        iconfetchd::kYRGLog.error("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    // The signal sources, by signal number, for the life of the process.
    static std::map<int, platform::Source> signalSources;
    iconfetchd::kYRGLog.log("setting up signal handler for %d", SIGTERM);
    std::signal(SIGTERM, SIG_IGN);
    platform::Source& sigterm = signalSources[SIGTERM] = platform::Source::signal(SIGTERM, platform::Queue::main());
    sigterm.setEventHandler([] {
        iconfetchd::kYRGLog.log("exiting on SIGTERM");
        std::exit(0);
    });
    sigterm.activate();
    iconfetchd::YRGDaemon::sharedInstance();
    platform::runMainLoop();
    return 0;
}
