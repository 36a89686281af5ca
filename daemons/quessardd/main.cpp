// quessardd: the live log stream daemon, started by the launch service at boot.

#include "daemons/quessardd/QuessarddDaemon.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    if (const int status = quessardd::QuessarddDaemon::shared().start(); status != 0) return status;
    platform::dispatchMain();
}
