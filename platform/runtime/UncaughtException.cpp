#include "platform/runtime/UncaughtException.h"

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "platform/runtime/CallStack.h"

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
