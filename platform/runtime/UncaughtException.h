#pragma once
// The process's uncaught-exception handler: runs once, with the exception's description and the
// symbols of the call stack where the process is ending, before the process aborts.

#include <functional>
#include <string>
#include <vector>

namespace platform::runtime {

using UncaughtExceptionHandler =
    std::function<void(const std::string& exception, const std::vector<std::string>& callStackSymbols)>;

void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);

}  // namespace platform::runtime
