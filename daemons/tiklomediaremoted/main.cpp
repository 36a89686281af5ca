// tiklomediaremoted: the wrist side of media remote control. Started on demand by the launch
// service (a client, traffic on its channel, or a notification event).

#include <csignal>
#include <cstdlib>
#include <map>

#include "common/log/Logging.h"
#include "daemons/tiklomediaremoted/YMRDLog.h"
#include "daemons/tiklomediaremoted/YMRDaemonServer.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Source.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/firehose/SystemLog.h"
#include "platform/launch/Launch.h"
#include "platform/mediaremote/AudioControlServers.h"

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("tiklomediaremoted");
    // Command and retry timers follow the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        tiklomediaremoted::kYMRDLog.error("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    // Static, so the source lives as long as the process; a map does not move its nodes, so the
    // reference taken below stays valid if other signals are added.
    static std::map<int, platform::Source> signalSources;
    // SIGTERM's default action would end the process on the spot, before the source's handler
    // could log and exit in its own way.
    std::signal(SIGTERM, SIG_IGN);
    platform::Source& sigterm = signalSources[SIGTERM] = platform::Source::signal(SIGTERM, platform::Queue::main());
    sigterm.setEventHandler([] {
        tiklomediaremoted::kYMRDLog.log("Received SIGTERM; exiting.");
        // std::exit runs the exit handlers and static destructors but does not unwind main, so
        // locals of main are not destroyed.
        std::exit(0);
    });
    sigterm.activate();
    // Set before the servers are created and before the main loop runs. A failure here is only
    // logged: start-up goes on and the servers still come up.
    if (auto handled = platform::events::setEventStreamHandler(
            "com.tamsor.notifyd.matching", platform::Queue::main(),
            [](const platform::events::LaunchEvent& event) {
                tiklomediaremoted::kYMRDLog.log("Received notifyd event type: %{public}s, name: %{public}s.",
                                                std::string(common::typeName(event.payload().type())), event.name());
            });
        !handled)
        tiklomediaremoted::kYMRDLog.error("Cannot handle the notification stream: %@", handled.error());
    // These three calls are made for their effect alone, and their results are dropped. They come
    // before runMainLoop(), which takes over the thread.
    tiklomediaremoted::YMRDaemonServer::server();
    platform::mediaremote::AudioControlDaemonServer::braskServer();
    platform::mediaremote::AudioControlXPCServer::server();
    platform::runMainLoop();
    return 0;
}
