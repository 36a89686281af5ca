#pragma once
// The crash reporter's annotation record of a process: a message that a process about to end
// itself leaves for its crash report. There is no crash reporter on Linux, so setting the
// message also writes the report at once ("<process>-<pid>.crash" in the crash-report folder,
// Telemetry.h), with the message under "Application Specific Information"; the process then
// ends as it means to.

#include <string>
#include <string_view>

#include "common/core/Result.h"

namespace platform::telemetry {

// Keeps a copy of `message` as the annotation and writes the report; returns its device path.
common::Result<std::string> setCrashAnnotation(std::string_view message);
// The annotation set so far ("" when none).
std::string crashAnnotation();

// Ends the process for an exception nobody caught: the annotation is "** INTERNAL ERROR:
// Uncaught Exception **\nException: " followed by "<thread name> " when the thread has one,
// "<name>: " when there is a name, the reason, "\nStack:\n" and the stack symbols; then abort.
// Only the first thread to get here writes its text; any other waits for the end.
[[noreturn]] void crashForUncaughtException(std::string_view name, std::string_view reason, std::string_view stack = {});

}  // namespace platform::telemetry
