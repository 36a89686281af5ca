#pragma once
// The kernel's process table: every process, in process-identifier order, with its command name
// (the executable's file name cut to kCommandNameLength characters) and whether its environment
// names this device root as DEVICE_ROOT (false too when the environment may not be read: another
// user's process; ask the launcher whether it runs it).

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/core/Result.h"

namespace platform::procinfo {

inline constexpr std::size_t kCommandNameLength = 16;

struct ProcessRecord {
    pid_t pid = 0;
    std::string command;
    bool inDeviceRoot = false;
};

common::Result<std::vector<ProcessRecord>> processTable();
common::Result<void> sendSignal(pid_t pid, int signal);

}  // namespace platform::procinfo
