#pragma once
// The daemon's status lines: the simple system log under the sender "com.tamsor.quessardd",
// which prints every value as given (no redaction), at the syslog levels below.

#include <string_view>
#include <utility>

#include "common/log/Syslog.h"

namespace quessardd {

inline constexpr std::string_view kLogSender = "com.tamsor.quessardd";
enum LogLevel : int { kLogError = 3, kLogNotice = 5, kLogInfo = 6, kLogDebug = 7 };

template <class... Args>
void logLine(LogLevel level, const char* format, Args&&... args) {
    common::log::syslogAs(kLogSender, level, format, std::forward<Args>(args)...);
}

}  // namespace quessardd
