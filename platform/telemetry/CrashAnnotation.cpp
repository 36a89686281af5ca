#include "platform/telemetry/CrashAnnotation.h"

#include <unistd.h>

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

}  // namespace platform::telemetry
