// holletd: the container manager. Started on demand by the launch service, through its
// service or through the sandbox's upcall at a job's start; ends when idle.

#include "daemons/holletd/HolletDaemon.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/runtime/CallStack.h"

int main() {
    platform::firehose::logToSystemLog();
    platform::runtime::recordExceptionCallStacks();
    if (hollet::HolletDaemon::shared().start() != 0) return -1;
    platform::RunLoop::main().run();
    return 0;
}
