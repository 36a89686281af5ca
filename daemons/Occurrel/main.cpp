// Occurrel, the event-agent host: loads the event plug-ins into this process, waits for their
// initializers, then lets the launch service hand their streams the jobs' subscriptions.
#include <signal.h>

#include <cstdio>

#include "HostState.h"
#include "PluginLoader.h"
#include "common/fs/DeviceRoot.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/launch/Launch.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/firehose/SystemLog.h"

namespace {
const common::Log kMainLog{"com.tamsor.Occurrel", "default"};
}

int main() {
    platform::firehose::logToSystemLog();
    if (!platform::launch::isManaged()) {
        std::fputs("This program is not meant to be run directly.\n", stderr);
        return 1;
    }
    const std::string session = platform::launch::sessionName();
    if (session.empty()) {
        kMainLog.error("unable to determine session");
        return 1;
    }
    ::signal(SIGTERM, SIG_IGN);
    platform::launch::checkIn();
    // The plug-ins' timers run on the device's clocks: its wall-clock offset, its advance and
    // its sleep.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        kMainLog.error("cannot follow the device's clocks: %{public}@", followed.error());

    // The telephony notification centre exists before any plug-in asks for it.
    (void)platform::notecenter::NoteCenter::telephony();

    platform::Group initializers;
    occurrel::loadPlugins(common::fs::hostPath(occurrel::kPluginFolder), initializers);
    kMainLog.notice("Waiting for plugins to finish initializing...");
    initializers.wait();
    kMainLog.notice("All plugins finished initializing");

    if (session != "LoginWindow") occurrel::setStreamsActive(true);
    kMainLog.notice("Starting runloop");
    platform::RunLoop::main().run();
    return 1;
}
