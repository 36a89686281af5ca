#pragma once
// Signposts: named intervals on a log that timing tools pair by identifier. They are written as
// debug records of the log, so they cost nothing unless debug logging is on.

#include <cstdint>
#include <limits>
#include <string_view>

#include "common/log/Log.h"

namespace common::log {

inline constexpr std::uint64_t kSignpostIdentifierNull = 0;
inline constexpr std::uint64_t kSignpostIdentifierInvalid = std::numeric_limits<std::uint64_t>::max();

inline bool signpostsEnabled(const Log& log) { return log.enabled(Level::Debug); }
inline bool isValidSignpostIdentifier(std::uint64_t identifier) {
    return identifier != kSignpostIdentifierNull && identifier != kSignpostIdentifierInvalid;
}

inline void beginSignpostInterval(const Log& log, std::string_view name, std::uint64_t identifier) {
    log.debug("signpost begin %{public}s id=%llu", name, static_cast<unsigned long long>(identifier));
}
inline void endSignpostInterval(const Log& log, std::string_view name, std::uint64_t identifier) {
    log.debug("signpost end %{public}s id=%llu", name, static_cast<unsigned long long>(identifier));
}
// A single point in time rather than an interval.
inline void emitSignpostEvent(const Log& log, std::string_view name) { log.debug("signpost event %{public}s", name); }

}  // namespace common::log
