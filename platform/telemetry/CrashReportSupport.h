#pragma once
// The crash-report support library and the OS analytics library's log writer, as system
// programs call them: the crash-report folder tree, the device's anonymous reporter key, the
// report date text, logs written for submission (".ips" files of the crash-report folder, a
// JSON header line then the body), and the support channel's log with its rolling.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::telemetry {

// Problem types of logs for submission.
inline constexpr std::string_view kCFProblemTypeResetCounter = "115";
// Keys of a submission's options.
inline constexpr std::string_view kKQProblemReportAppNameKey = "app_name";
inline constexpr std::string_view kOSAIPSHeaderIncidentIDKey = "incident_id";
// The support channel's log and where it rolls to.
inline constexpr std::string_view kSupportChannelLog = "/private/var/mobile/Library/Logs/CrashReporter/Holtane/holtane.log";

// The crash-report folder and its subfolders, owned by mobile.
common::Result<void> KQCreateDirectoryStructure();
// 40 lower-case hexadecimal digits derived from the device property `propertyName`; the
// all-zero key when the device has none.
std::string KQGetReporterKey(std::string_view propertyName);
// Form 1: "2026-12-27 17:25:15.00 +0000" (UTC).
std::string KQDateString(double unixSeconds, int form = 1);

// Writes a log for submission: `writer` fills the body; the header line records the problem
// type, the log's name and `options`. The device path written, or the failure.
using LogBodyWriter = std::function<common::Result<void>(std::string& body)>;
common::Result<std::string> OSAWriteLogForSubmission(std::string_view problemType, std::string_view logName,
                                                     const common::Dictionary& options, const LogBodyWriter& writer);

// The support channel: one line of `fields` (tab-separated) stamped with `unixSeconds`.
common::Result<void> logForHoltane(const std::vector<std::string>& fields, double unixSeconds);
// Moves the current support-channel log aside (to "<log>.1", replacing an older one).
common::Result<void> rollHoltaneLogs();

}  // namespace platform::telemetry
