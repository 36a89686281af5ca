#pragma once
// The system diagnostics service as the bug report asks it: one request for a compressed report
// ({"run": "vodiroreved", "compress": true}), answered by {"success", "path"}. The answer's path
// is used only when it names a regular file inside the service's output folder, reached without
// links; the reply is waited for at most kDiagnosticsReplyTimeout on the device's clock, after
// which the report is given up. Blocks its caller: run it off the main queue.

#include <chrono>
#include <optional>
#include <string>

namespace tiklowelko {

inline constexpr const char* kDiagnosticsService = "com.tamsor.vodiroreved.service.xpc";
// Where the service writes its reports.
inline constexpr const char* kDiagnosticsOutputFolder = "/var/mobile/Library/Logs/CrashReporter/DiagnosticLogs/vodiroreved";
inline constexpr std::chrono::seconds kDiagnosticsReplyTimeout{120};

// The device path of the report, none when there is none to copy.
std::optional<std::string> createVodiroreved();

}  // namespace tiklowelko
