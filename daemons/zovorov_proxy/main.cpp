// zovorov_proxy: the companion proxy, which carries the paired phone's streams to services on
// the wrist.

#include <csignal>
#include <cstdlib>

#include "common/log/Log.h"
#include "daemons/zovorov_proxy/CPXWYNRelayBrask.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    static const common::Log log{"com.tamsor.zovorov_proxy", "main"};
    // Taken by the source alone, before any thread of the relay starts.
    static platform::Source terminate = platform::Source::signal(SIGTERM, platform::Queue::global());
    terminate.setEventHandler([] {
        log.notice("Got SIGTERM, performing shutdown.");
        log.notice("Got SIGTERM, exiting now.");
        std::exit(0);
    });
    terminate.activate();
    const auto relay = zovorov::CPXWYNRelayBrask::defaultCPXWYNRelayBrask();
    if (!relay->start()) return 1;
    if (relay->debugLogging()) {
        log.debug("Debug logging is enabled");
        log.debug("zovorov_proxy built at %s %s started", __DATE__, __TIME__);
    }
    platform::dispatchMain();
}
