#pragma once
// The regional logging library: named loggers whose lines a region's compliance log keeps. A
// recording stand-in: each line is appended to the record feed "regionallog"
// (platform/simfeed) as {"logger", "level", "message"}, which tests read from any process.

#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"

namespace platform::regionallog {

inline constexpr std::string_view kRegionalLogFeed = "regionallog";

enum class Level { Debug, Info, Default, Error };

class RegionalLogger {
public:
    explicit RegionalLogger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    // One line; a line the log cannot take is dropped (logged to the system log).
    void write(Level level, std::string_view message) const;
    void info(std::string_view message) const { write(Level::Info, message); }

private:
    std::string name_;
};

struct Line {
    std::string logger;
    Level level = Level::Default;
    std::string message;
    friend bool operator==(const Line&, const Line&) = default;
};

// Tests: every line written so far, in order (of one logger when named).
common::Result<std::vector<Line>> recordedLines(std::string_view logger = {});

}  // namespace platform::regionallog
