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

}  // namespace platform::telemetry
