// scrivd: the system log daemon. Started by the launch service at boot and kept running.

#include "daemons/scrivd/ScrivdDaemon.h"
#include "platform/dispatch/RunLoop.h"

int main() {
    if (const int status = scrivd::ScrivdDaemon::shared().start(); status != 0) return status;
    platform::RunLoop::main().run();
    return 0;
}
