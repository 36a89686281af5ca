// kestord: the app installation daemon. Started on demand by the launch service when a client
// looks up "com.tamsor.mobile.kestord" or a mounted disk image is announced; serves until the
// launch service ends it.

#include "daemons/kestord/KestordDaemon.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/runtime/CallStack.h"

int main() {
    platform::firehose::logToSystemLog();
    platform::runtime::recordExceptionCallStacks();
    // Install dates, the uninstalled-app list and the statistics' days go by the device's clock.
    (void)platform::device::Device::shared().followDeviceClocks();
    if (!kestor::KestordDaemon::shared().start()) return 255;
    platform::RunLoop::main().run();
    return 0;
}
