/*
 * Moves the regular files of the archive folder, one at a time, into a "powerlogs" folder beneath
 * the crash-report folder. The destination is prepared before the archive is listed, so a failure
 * there leaves the archive untouched.
 */
#include "platform/telemetry/PowerLogArchive.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "platform/telemetry/Telemetry.h"

namespace platform::telemetry {

common::Result<void> movePowerLogsToCrashReporter() {
    auto archive = common::fs::Directory::open(common::fs::hostPath(kPowerLogArchiveDirectory));
    if (!archive) return {};  // nothing archived yet
    TRY_ASSIGN(auto crashLogs, common::fs::Directory::open(common::fs::hostPath(kCrashReportDirectory), common::fs::Directory::Create::Yes));
    TRY(crashLogs.makeDirectories("powerlogs"));
    TRY_ASSIGN(auto names, archive->list());
    for (const std::string& name : names) {
        // An entry that cannot be examined, or is not a regular file, is skipped and the rest
        // still move.
        auto status = archive->status(name);
        if (!status || !S_ISREG(status->st_mode)) continue;
        // One already there stays where it is until the next move.
        (void)archive->moveWithoutReplacing(name, crashLogs, "powerlogs/" + name);
    }
    return {};
}

}  // namespace platform::telemetry
