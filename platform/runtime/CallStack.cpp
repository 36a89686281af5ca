/*
 * Captures the current stack as strings and hands that capture to platform exceptions.
 */
#include "platform/runtime/CallStack.h"

#include <execinfo.h>

#include <cstdlib>

#include "common/core/Exception.h"

namespace platform::runtime {

std::vector<std::string> callStackSymbols() {
    void* frames[64];
    // Frames beyond the innermost 64 are cut off.
    const int count = ::backtrace(frames, 64);
    std::vector<std::string> symbols;
    if (char** names = ::backtrace_symbols(frames, count)) {
        symbols.assign(names, names + count);
        // The strings live in the same block as the array, so one free releases both.
        std::free(names);
    }
    return symbols;
}

void recordExceptionCallStacks() { common::PlatformException::setCallStackRecorder(callStackSymbols); }

}  // namespace platform::runtime
