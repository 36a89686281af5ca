#pragma once
// The symbols of the calling thread's stack, innermost first, as the process's uncaught-exception
// handler and the exception guards print them.

#include <string>
#include <vector>

namespace platform::runtime {

std::vector<std::string> callStackSymbols();

// From now on every platform exception records the call stack where it was made (a daemon's
// start-up calls this, so its "Got exception" lines name where the exception came from).
void recordExceptionCallStacks();

}  // namespace platform::runtime
