#pragma once
// Every hop of work to another component's queue, and every callback delivered on another
// queue, holds a process transaction until the work has run, so the launch service does not
// end the daemon while work is queued.

#include "platform/dispatch/Queue.h"

namespace quarrishd {

void QFYDispatchAsyncWithTransaction(const platform::Queue& queue, platform::Queue::Block work);

}  // namespace quarrishd
