#include "platform/telemetry/CrashAnnotation.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "common/log/Logging.h"
#include "platform/telemetry/Telemetry.h"

namespace platform::telemetry {

namespace {

// One annotation per process; written by the one thread that is ending the process, read
// only by the report that follows.
std::string& annotation() {
    static std::string* message = new std::string();
    return *message;
}

}  // namespace

common::Result<std::string> setCrashAnnotation(std::string_view message) {
    annotation() = std::string(message);
    std::string name = common::log::processName();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::string content = "Process: " + name + " [" + std::to_string(::getpid()) +
                                "]\n\nApplication Specific Information:\n" + std::string(message) + "\n";
    return writeCrashReport((name.empty() ? "process" : name) + "-" + std::to_string(::getpid()) + ".crash", content);
}

std::string crashAnnotation() { return annotation(); }

void crashForUncaughtException(std::string_view name, std::string_view reason, std::string_view stack) {
    std::string text = "** INTERNAL ERROR: Uncaught Exception **\nException: ";
    char thread[64] = {};
    if (::pthread_getname_np(::pthread_self(), thread, sizeof thread) == 0 && thread[0]) text += "<" + std::string(thread) + "> ";
    if (!name.empty()) text += std::string(name) + ": ";
    text += reason;
    text += "\nStack:\n";
    text += stack;
    // Never unlocked: a second crashing thread waits here while the first ends the process.
    static std::mutex reporter;
    reporter.lock();
    (void)setCrashAnnotation(text);
    std::abort();
}

}  // namespace platform::telemetry
