#pragma once
// Starts a job's process: its own session, the listeners at descriptors 3.., standard output
// and error to a log (or the launcher's terminal), the job's user, a fresh environment. The
// child waits at a gate until the launcher has recorded what it must know of the process
// (its entitlements), so nothing the process does can precede that record.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace platform::launch {

struct SpawnRequest {
    std::string programHostPath;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // "NAME=value"; the listener variable is added
    std::vector<std::pair<std::string, common::BorrowedFd>> listeners;
    common::BorrowedFd output;  // invalid: inherit the launcher's
    uid_t uid = 0;
    gid_t gid = 0;
    // Descriptor limits (RLIMIT_NOFILE) set before the process runs; none keeps the launcher's.
    // A soft limit above the hard one is lowered to it.
    std::optional<std::uint64_t> softOpenFiles, hardOpenFiles;
};

struct SpawnedProcess {
    pid_t pid = 0;
    common::UniqueFd pidfd;
};

// `beforeRunning` runs in the launcher after the process exists and before it may run; a
// failure ends the process.
common::Result<SpawnedProcess> spawnProcess(const SpawnRequest& request,
                                            common::OnceCallback<common::Result<void>(common::BorrowedFd pidfd)> beforeRunning);

}  // namespace platform::launch
