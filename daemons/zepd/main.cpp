// zepd: the push daemon. Started by the launch service when a client asks for
// "com.tamsor.zepd" (or a launch event fires); exits by itself once idle.
//   zepd [--paired-phone-link DIR]
// With --paired-phone-link the daemon plays the paired phone of the link whose phone side is
// DIR: it carries the push proxy for the wrist over that link's phone side.

#include <cstring>
#include <string>

#include "common/core/CommandLine.h"
#include "common/log/Log.h"
#include "common/log/Logging.h"
#include "daemons/zepd/daemon/ZEPDaemon.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/launch/Launch.h"
#include "platform/procinfo/UserDirectories.h"
#include "platform/firehose/SystemLog.h"

int main(int argc, char** argv) {
    constexpr std::string_view kUsage =
        "usage: zepd [--paired-phone-link DIR]\n"
        "The push daemon, started by the launch service. With --paired-phone-link it plays the\n"
        "paired phone of the link whose phone side is DIR.\n";
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    std::string phoneLink;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--paired-phone-link") == 0 && i + 1 < argc) phoneLink = argv[++i];
        else return common::cli::usageError(kUsage);
    }
    // Sets TMPDIR: before any other thread runs.
    const auto suffixed = platform::procinfo::setUserDirectorySuffix("com.tamsor.zepd");
    platform::firehose::logToSystemLog();
    common::log::setProcessName("zepd");
    const common::Log log{"com.tamsor.zepd", "daemon"};
    if (!suffixed) log.error("Cannot set the temporary directory's suffix: %@", suffixed.error());
    // Timers run on the device's clocks, which tests move ahead.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        log.error("Cannot follow the device's clocks: %@", followed.error());
    platform::launch::checkIn();
    zepd::ZEPDaemonOptions options;
    options.makeProxyManager = [phoneLink] {
        zepd::ZEPWYNServiceMaker makeService;
        if (!phoneLink.empty())
            makeService = [phoneLink](const std::string& channel) { return zepd::ZEPMakePairedPhoneService(channel, phoneLink); };
        return std::make_unique<zepd::ZEPWYNProxyManager>(std::move(makeService));
    };
    auto daemon = std::make_unique<zepd::ZEPDaemon>(std::move(options));
    daemon->start();
    const int status = platform::runMainLoop();
    daemon.reset();
    return status;
}
