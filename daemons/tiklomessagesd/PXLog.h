#pragma once
// The daemon's log lines: each goes to the unified log (the messaging client framework's
// category "tiklomessagesd"), to the messaging diagnostics records as a level-0 line of the
// foundation category with the tag "tiklomessagesd" and, but for the start-up line, as an
// event record of the same.

#include <string>

#include "common/log/Log.h"

namespace tiklomessagesd {

inline constexpr common::Log kPXLog{"com.tamsor.messaging", "tiklomessagesd"};
inline constexpr const char* kDiagnosticsTag = "tiklomessagesd";

// `text` is the finished line: it must hold nothing secret.
void logLine(const std::string& text);
void logStartUpLine(const std::string& text);

}  // namespace tiklomessagesd
