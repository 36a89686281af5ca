#pragma once
// The scripting side of the simulated shell, for tests and developer tools: reports app
// process state changes to every application-state monitor, names processes, and shows
// layouts to the layout monitors of their display. Works from any process of the device root.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/shell/ApplicationStateMonitor.h"
#include "platform/shell/DisplayLayout.h"

namespace platform::shell {

struct ApplicationStateChange {
    pid_t pid = 0;
    std::string displayId;
    std::int64_t state = kStateUnknown;
    bool isExtension = false;
    // When the shell saw the change, on the uptime clock; none: now.
    std::optional<std::int64_t> uptimeNanos;
};

class ShellSimulator {
public:
    static common::Result<void> reportApplicationState(const ApplicationStateChange& change);
    // Any change dictionary as it is, also ill-formed ones (the monitor's clients must cope).
    static common::Result<void> reportRawApplicationState(const common::Value& change);
    static common::Result<void> setApplicationInfo(pid_t pid, const std::string& displayId);
    static common::Result<void> showLayout(const DisplayLayout& layout);
};

}  // namespace platform::shell
