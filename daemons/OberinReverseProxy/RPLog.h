#pragma once
// The reverse proxy's logging module: levels 0 (Emergency) to 7 (Debug), a default context
// (level 5) whose lines go to standard error when it is a terminal or the console switch is on,
// else to the system log (never above Notice), and hex dumps of traffic at Debug.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <cstring>
#include <span>
#include <string>

#include "common/log/Argument.h"

namespace oberin {

enum LogLevel : int { kEmergency = 0, kAlert, kCritical, kError, kWarning, kNotice, kInfo, kDebug };

const char* levelName(int level);
int DefaultLogLevel();
// -1 selects 5; below 0 selects 0; above 7 selects 7.
void SetDefaultLogLevel(int level);
// Whether lines go to the console (standard error here); the same switch turns the client
// entitlement check off.
bool consoleLoggingEnabled();

namespace detail {
void emit(int level, const char* file, int line, const char* function, const std::optional<std::string>& extra,
          const char* format, std::span<const common::log::Argument> arguments);
}

template <class... Args>
void LogMessage(int level, const char* file, int line, const char* function, std::optional<std::string> extra, const char* format,
                Args&&... args) {
    if (level > DefaultLogLevel()) return;
    common::log::withArguments([&](std::span<const common::log::Argument> packed) { detail::emit(level, file, line, function, extra, format, packed); },
                               std::forward<Args>(args)...);
}

// The traffic of one read or write, as a header line and 16 bytes a line.
void _LogBuffer(const char* function, int line, const std::string& socket, bool writing, const std::uint8_t* bytes, std::size_t count);

}  // namespace oberin

#define RPLOG(level, ...) ::oberin::LogMessage(level, __FILE__, __LINE__, __func__, std::nullopt, __VA_ARGS__)
// With the text of the current error number appended.
#define RPLOG_ERRNO(level, ...) ::oberin::LogMessage(level, __FILE__, __LINE__, __func__, std::string(std::strerror(errno)), __VA_ARGS__)
