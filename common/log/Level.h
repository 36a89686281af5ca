#pragma once
// Levels of a log message, from least to most severe. Default is the level of a plain log call.

#include <cstdint>
#include <optional>
#include <string_view>

namespace common::log {

enum class Level : std::uint8_t { Debug = 0, Info = 1, Default = 2, Error = 3, Fault = 4 };

// "Debug", "Info", "Default", "Error", "Fault".
std::string_view levelName(Level level);
// Accepts the names above in any case, and "notice" for Default; none otherwise.
std::optional<Level> parseLevel(std::string_view name);
// The level of a legacy syslog priority (0 emergency .. 7 debug; facility bits ignored).
constexpr Level levelForSyslogPriority(int priority) {
    switch (priority & 7) {
    case 0: case 1: case 2: return Level::Fault;
    case 3: return Level::Error;
    case 4: case 5: return Level::Default;
    case 6: return Level::Info;
    default: return Level::Debug;
    }
}

}  // namespace common::log
