// zepd-phone DIR: the push daemon as the paired phone of the link whose phone side is DIR, for
// tests that join a wrist and a phone root: it carries the push proxy for the wrist over the
// link's phone side (and never uses it). Test-only: never in the device image.

#include "common/core/CommandLine.h"
#include "daemons/zepd/daemon/ZEPMain.h"

int main(int argc, char** argv) {
    constexpr std::string_view kUsage =
        "usage: zepd-phone DIR\n"
        "The push daemon as the paired phone of the link whose phone side is DIR.\n";
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    if (argc != 2) return common::cli::usageError(kUsage);
    const std::string phoneLink = argv[1];
    return zepd::ZEPRunDaemon([phoneLink](const std::string& channel) { return zepd::ZEPMakePairedPhoneService(channel, phoneLink); });
}
