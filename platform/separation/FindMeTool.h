#pragma once
// Runs the framework's find-me tool (kFindMeToolPath in the device root) as a child process,
// by its path and without a shell, and tells `completion` on `queue` once it has ended and been
// reaped: its wait status, or the error that kept it from starting. The caller never waits.

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::separation {

void runFindMeTool(Queue queue, common::OnceCallback<void(common::Result<int>)> completion);

}  // namespace platform::separation
