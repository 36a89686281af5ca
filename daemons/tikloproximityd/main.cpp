// tikloproximityd: runs the separation manager for the proximity user study while its
// preference is on; started at load.

#include <csignal>
#include <cstdlib>

#include "common/log/Logging.h"
#include "daemons/tikloproximityd/LPTikloProximity.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Source.h"
#include "platform/firehose/SystemLog.h"
#include "platform/launch/Launch.h"

int main() {
    platform::firehose::logToSystemLog();
    common::log::setProcessName("tikloproximityd");
    platform::launch::checkIn();
    std::signal(SIGTERM, SIG_IGN);
    static platform::Source sigterm = platform::Source::signal(SIGTERM, platform::Queue::main());
    sigterm.setEventHandler([] { std::exit(0); });
    sigterm.activate();
    // Kept for the life of the process.
    static std::shared_ptr<tikloproximityd::LPTikloProximity> daemon = tikloproximityd::LPTikloProximity::create();
    platform::runMainLoop();
    return 0;
}
