#include "platform/runtime/UncaughtException.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace platform::runtime {

namespace {

UncaughtExceptionHandler& installedHandler() {
    static UncaughtExceptionHandler handler;
    return handler;
}

std::string describeCurrentException() {
    std::exception_ptr current = std::current_exception();
    if (!current) return "no exception (terminate called)";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        return "unknown exception";
    }
}

std::vector<std::string> callStackSymbols() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    std::vector<std::string> symbols;
    if (char** names = ::backtrace_symbols(frames, count)) {
        symbols.assign(names, names + count);
        std::free(names);
    }
    return symbols;
}

[[noreturn]] void onTerminate() {
    if (UncaughtExceptionHandler handler = std::exchange(installedHandler(), nullptr))
        handler(describeCurrentException(), callStackSymbols());
    std::abort();
}

}  // namespace

void setUncaughtExceptionHandler(UncaughtExceptionHandler handler) {
    installedHandler() = std::move(handler);
    std::set_terminate(onTerminate);
}

}  // namespace platform::runtime
