// zepd: the push daemon. Started by the launch service when a client asks for
// "com.tamsor.zepd" (or a launch event fires); exits by itself once idle.

#include "common/core/CommandLine.h"
#include "daemons/zepd/daemon/ZEPMain.h"

int main(int argc, char** argv) {
    constexpr std::string_view kUsage =
        "usage: zepd\n"
        "The push daemon, started by the launch service.\n";
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    if (argc > 1) return common::cli::usageError(kUsage);
    return zepd::ZEPRunDaemon({});
}
