// fxreporter [-d|--debug] [-v|--verbose]: counts the installed plug-ins by extension point and
// reports them as aggregate statistics, once.

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/pluginhost/PlugInHost.h"
#include "platform/telemetry/Telemetry.h"
#include "platform/threadidentity/ThreadIdentity.h"
#include "tools/fxreporter/PlugInReport.h"

int main(int argc, char** argv) {
    platform::firehose::logToSystemLog();
    static const option kOptions[] = {{"debug", no_argument, nullptr, 'd'}, {"verbose", no_argument, nullptr, 'v'}, {nullptr, 0, nullptr, 0}};
    // Both options are counted and change nothing.
    int counted[2] = {0, 0};
    for (int c; (c = ::getopt_long(argc, argv, "dv", kOptions, nullptr)) != -1;) {
        if (c == 'd' || c == 'v') {
            ++counted[c == 'v'];
        } else {
            std::fprintf(stderr, "Usage: \tfxreporter [-d|--debug] [-v|--verbose]\n");
            return 2;
        }
    }
    static const common::Log log{"com.tamsor.fennix", "fxreporter"};
    // The statistics go under the device's day.
    if (auto read = platform::device::Device::shared().readDeviceClocks(); !read)
        log.error("Cannot read the device's clocks: %@", read.error());
    platform::pluginhost::PlugInHost::defaultHost().discoverPlugIns({}, 512, [](common::Result<std::vector<platform::pluginhost::PlugIn>> found) {
        if (!found) {
            log.error("Discovery of plugins fails: %{public}@", found.error().localizedDescription());
            std::exit(1);
        }
        const fxreporter::Totals totals = fxreporter::report(*found, [](const std::string& key, std::int64_t value) {
            (void)platform::telemetry::setValueForScalarKey(key, value);
        });
        log.info("(UID %d) Found %lu plugin types, %ld plugins", static_cast<int>(platform::threadidentity::effectiveUserId()),
                 static_cast<unsigned long>(totals.types), static_cast<long>(totals.plugins));
        std::exit(0);
    });
    platform::dispatchMain();
}
