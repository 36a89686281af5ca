/*
 * Turns levels into names and names into levels through one table.
 */
#include "common/log/Level.h"

#include <strings.h>

#include <string>

namespace common::log {

namespace {
// Indexed by the numeric value of Level, so the order must match the enum.
constexpr std::string_view kNames[] = {"Debug", "Info", "Default", "Error", "Fault"};
}

std::string_view levelName(Level level) { return kNames[static_cast<int>(level)]; }

std::optional<Level> parseLevel(std::string_view name) {
    // strcasecmp needs terminated text, which a string_view does not promise.
    const std::string text(name);
    for (int i = 0; i < 5; ++i)
        if (::strcasecmp(text.c_str(), std::string(kNames[i]).c_str()) == 0) return static_cast<Level>(i);
    if (::strcasecmp(text.c_str(), "notice") == 0) return Level::Default;
    return std::nullopt;
}

}  // namespace common::log
