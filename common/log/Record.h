#pragma once
// One rendered log message as every sink receives it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/log/Level.h"

namespace common::log {

struct Record {
    Level level = Level::Default;
    // Empty for the legacy syslog form, which has only a sender.
    std::string_view subsystem;
    std::string_view category;
    // The formatted text, private values already redacted unless private data is shown.
    std::string message;
    // The process name, or the sender a legacy call gave.
    std::string_view sender;
    pid_t pid = 0;
    std::uint64_t threadId = 0;
    double unixTime = 0;  // the device's wall clock
    // Set for the legacy syslog form: its priority, 0 (emergency) to 7 (debug).
    std::optional<int> syslogPriority;
};

// The line the terminal and the file show, without the newline:
//   "2026-12-21 14:54:25.123456+0000 zepd[412:413] <Error> [com.tamsor.zepd:connection] text"
//   "2026-12-21 14:54:25.123456+0000 scrivd[88] <Notice>: text"            (legacy form)
std::string formatLine(const Record& record);

}  // namespace common::log
