/*
 * Brings the daemon's process up in a fixed order, runs the main loop and returns the loop's
 * status. Process-wide settings come first, then the launch check-in, and the daemon is built and
 * started last. A failed directory suffix or clock setup is logged and startup goes on.
 */
#include "daemons/zepd/daemon/ZEPMain.h"

#include "common/log/Log.h"
#include "common/log/Logging.h"
#include "daemons/zepd/daemon/ZEPDaemon.h"
#include "daemons/zepd/proxy/ZEPWYNProxyManager.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/launch/Launch.h"
#include "platform/procinfo/UserDirectories.h"

namespace zepd {

int ZEPRunDaemon(ZEPWYNServiceMaker makeService) {
    // Sets TMPDIR: before any other thread runs.
    const auto suffixed = platform::procinfo::setUserDirectorySuffix("com.tamsor.zepd");
    platform::firehose::logToSystemLog();
    common::log::setProcessName("zepd");
    const common::Log log{"com.tamsor.zepd", "daemon"};
    // Reported here because the suffix is set before logging is ready.
    if (!suffixed) log.error("Cannot set the temporary directory's suffix: %@", suffixed.error());
    // Timers run on the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        log.error("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    ZEPDaemonOptions options;
    // The closure keeps its own maker and passes it on as a copy, so it can be called more than
    // once.
    options.makeProxyManager = [makeService = std::move(makeService)] { return std::make_unique<ZEPWYNProxyManager>(makeService); };
    auto daemon = std::make_unique<ZEPDaemon>(std::move(options));
    daemon->start();
    const int status = platform::runMainLoop();
    daemon.reset();
    return status;
}

}  // namespace zepd
