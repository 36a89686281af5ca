// tiklofindlocallyd: plays the find sound when the paired phone asks, asks the phone to play its
// own for local apps, and reacts to its three system notifications. Started on demand by the
// launch service (a client, phone traffic on its channel, or one of the notifications).

#include <csignal>
#include <cstdlib>

#include "common/log/Logging.h"
#include "daemons/tiklofindlocallyd/YZVFindLocallyLog.h"
#include "daemons/tiklofindlocallyd/YZVRemoteFindLocally.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Source.h"
#include "platform/firehose/SystemLog.h"
#include "platform/launch/Launch.h"

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("tiklofindlocallyd");
    // The sound ends by a timer on the device's uptime clock, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        tiklofindlocallyd::kFindLocallyLog.error("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    std::signal(SIGTERM, SIG_IGN);
    static platform::Source sigterm = platform::Source::signal(SIGTERM, platform::Queue::main());
    sigterm.setEventHandler([] { std::exit(0); });
    sigterm.activate();
    // Kept for the life of the process.
    static std::shared_ptr<tiklofindlocallyd::YZVRemoteFindLocally> daemon = tiklofindlocallyd::YZVRemoteFindLocally::create();
    if (!daemon) return 1;
    platform::runMainLoop();
    return 0;
}
