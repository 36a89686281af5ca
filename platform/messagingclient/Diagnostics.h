#pragma once
// The messaging diagnostics logging library's records: each a line of a category and a tag at
// a level, or an event record of the same, appended as one JSON object per line to
// "/var/mobile/Library/Logs/MessagingDiagnostics/records.log" (kDiagnosticsRecordsPath), which
// diagnostics gathering and tests read. Thread-safe; a record that cannot be written is dropped.

#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace platform::messagingclient {

inline constexpr std::string_view kDiagnosticsRecordsPath = "/var/mobile/Library/Logs/MessagingDiagnostics/records.log";
// The messaging foundation framework's category name.
inline constexpr std::string_view kFoundationCategory = "IMFoundation";

enum class DiagnosticsKind { Line, Event };

void recordDiagnostic(DiagnosticsKind kind, std::string_view category, std::string_view tag, int level, std::string_view text);
// Every record so far, oldest first ({"kind": "line"|"event", "category", "tag", "level", "text"}).
std::vector<common::Value> diagnosticRecords();

}  // namespace platform::messagingclient
