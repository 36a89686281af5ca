// quessardd: the live log stream daemon, started by the launch service at boot.

#include "daemons/quessardd/QuessarddDaemon.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    // Its own records would come back to it as entries.
    platform::firehose::logToSystemLog(platform::firehose::LiveEntries::Off);
    if (const int status = quessardd::QuessarddDaemon::shared().start(); status != 0) return status;
    platform::dispatchMain();
}
