// mobile_tosket: the power-assertion agent a host starts through brockeld.

#include <csignal>
#include <cstdlib>

#include "common/log/Log.h"
#include "daemons/mobile_tosket/PowerAssertionAgent.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    static const common::Log log{"com.tamsor.mobile.tosket", "main"};
    static platform::Source terminate = platform::Source::signal(SIGTERM, platform::Queue::global());
    terminate.setEventHandler([] {
        log.info("Got SIGTERM, exiting now.");
        std::exit(0);
    });
    terminate.activate();
    if (!tosket::PowerAssertionAgent::shared().start()) return 1;
    platform::dispatchMain();
}
