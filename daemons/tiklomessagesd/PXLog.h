#pragma once
// The daemon's log lines: each goes to the unified log (the messaging client framework's
// category "tiklomessagesd"), to the messaging diagnostics records as a level-0 line of the
// foundation category with the tag "tiklomessagesd" and, but for the start-up line, as an
// event record of the same, and to the messaging client framework's always-log under that tag
// when the tag logs.

#include <string>

#include "common/log/Log.h"

namespace tiklomessagesd {

inline constexpr common::Log kPXLog{"com.tamsor.messaging", "tiklomessagesd"};
inline constexpr const char* kDiagnosticsTag = "tiklomessagesd";
// The always-log tag of a failed file send, the one sink of that line.
inline constexpr const char* kSendFileTag = "companionmesagesd";

// `text` is the finished line: it must hold nothing secret.
void logLine(const std::string& text);
void logStartUpLine(const std::string& text);

}  // namespace tiklomessagesd
