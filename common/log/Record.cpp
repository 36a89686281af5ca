/*
 * Renders a record as the single text line formatLine's callers print. The time comes first, then
 * either the legacy syslog layout or the full one, depending on whether a priority is set.
 */
#include "common/log/Record.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace common::log {

namespace {
constexpr std::string_view kSyslogPriorityNames[] = {"Emergency", "Alert",  "Critical", "Error",
                                                     "Warning",   "Notice", "Info",     "Debug"};

// Flooring keeps the fraction non-negative even for times before 1970.
std::string timestamp(double unixTime) {
    double whole = std::floor(unixTime);
    std::time_t seconds = static_cast<std::time_t>(whole);
    long micros = std::lround((unixTime - whole) * 1e6);
    // Rounding can reach a full second: a fraction of 0.9999997 gives 1000000, which would print
    // as seven digits, so it carries into the seconds.
    if (micros >= 1000000) {
        ++seconds;
        micros -= 1000000;
    }
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buffer[48];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc);
    std::snprintf(buffer + n, sizeof buffer - n, ".%06ld+0000", micros);
    return buffer;
}
}  // namespace

std::string formatLine(const Record& record) {
    std::string line = timestamp(record.unixTime);
    line += ' ';
    line += record.sender;
    line += '[' + std::to_string(record.pid);
    if (record.syslogPriority) {
        line += "] <";
        // The mask drops facility bits and keeps the index within the eight names: 13 becomes 5,
        // "Notice".
        line += kSyslogPriorityNames[*record.syslogPriority & 7];
        line += ">: ";
    } else {
        line += ':' + std::to_string(record.threadId) + "] <";
        line += levelName(record.level);
        line += "> [";
        line += record.subsystem;
        line += ':';
        line += record.category;
        line += "] ";
    }
    line += record.message;
    return line;
}

}  // namespace common::log
