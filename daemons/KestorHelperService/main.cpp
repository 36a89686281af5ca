// KestorHelperService: the installation daemon's privileged helper. Started on demand by the
// launch service when kestord (or a test client) connects; serves until the launcher ends it.

#include "daemons/KestorHelperService/KestorHelperDaemon.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/runtime/CallStack.h"

int main() {
    platform::firehose::logToSystemLog();
    platform::runtime::recordExceptionCallStacks();
    // The migration's time is recorded on the device's clock.
    (void)platform::device::Device::shared().followDeviceClocks();
    if (!kestor::helper::KestorHelperDaemon::shared().start()) return 1;
    platform::RunLoop::main().run();
    return 0;
}
