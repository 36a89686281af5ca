#pragma once
// The launch service plays the kernel for the few services the kernel itself would call (the
// sandbox's container upcall). It records who it is when it starts, in a file of root's alone
// ("<platform state>/kernel-stand-in.plist"); port messages from that process, and only from
// it, carry the audit pid 0 that marks the kernel's (decodeMachMessage). A sender the record
// does not name can never pass for it: the record pins the process by its boot-unique id.

#include <sys/types.h>

#include <cstdint>

#include "common/core/Result.h"

namespace platform::ipc {

// Records this process as the kernel's stand-in.
common::Result<void> recordKernelStandIn();
// Whether the process (pid and boot-unique id) is the recorded stand-in.
bool isKernelStandIn(pid_t pid, std::uint64_t uniqueProcessId);

}  // namespace platform::ipc
