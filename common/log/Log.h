#pragma once
// A log handle names a subsystem and a category; messages use the system's printf-style
// formats with privacy markers:
//
//   const common::Log kLog{"com.tamsor.zepd", "connection"};
//   kLog.error("Could not parse incoming protobuf from %{public}@: %@", peer, error);
//
// Conversions: %d %i %u %o %x %X %c %p %f %F %e %E %g %G %a %A %s %@ %m %%, with flags,
// width, precision ("*" takes an argument) and length modifiers (hh h l ll q j z t L). The
// argument's own type decides how it is read; a length modifier narrows an integer as printf
// would. Markers in braces after "%": "public", "private" (or "sensitive"), and "BOOL"/"bool"
// (YES/NO, true/false), "errno" ("[2: No such file or directory]").
//
// Arguments: integers, bools, enums, reals, C strings, std::string(_view), raw pointers, and
// objects for %@: common::Value, common::Error, common::Uuid, anything with a description()
// method, and raw or smart pointers to those (null renders "(null)"), or std::optional of any.
//
// Privacy: a value marked private, and any %s/%@ value that is not a literal of the program
// and carries no "public" marker, renders as "<private>" unless private data is shown
// (setPrivateDataShown, $WRIST_LOG_PRIVATE_DATA=1). Scalars are public unless marked.
//
// A call whose level is disabled costs one relaxed atomic load; Debug is off by default.
// Handles are immutable and may be used from any thread; the names must outlive the handle
// (string literals, as a rule).

#include <atomic>
#include <cerrno>
#include <span>
#include <string_view>

#include "common/log/Argument.h"
#include "common/log/Level.h"

namespace common {

class Log;

namespace log {
namespace detail {
// The lowest level any sink wants; updated when the level or the sinks change.
extern std::atomic<int> gLowestEnabledLevel;
void emit(const Log& handle, Level level, const char* format, std::span<const Argument> arguments,
          int savedErrno);
}  // namespace detail

inline bool isEnabled(Level level) {
    return static_cast<int>(level) >= detail::gLowestEnabledLevel.load(std::memory_order_relaxed);
}
}  // namespace log

class Log {
public:
    constexpr Log(std::string_view subsystem, std::string_view category)
        : subsystem_(subsystem), category_(category) {}

    std::string_view subsystem() const { return subsystem_; }
    std::string_view category() const { return category_; }
    bool enabled(log::Level level) const { return log::isEnabled(level); }

    template <class... Args>
    void write(log::Level level, const char* format, Args&&... args) const {
        if (!log::isEnabled(level)) return;
        const int savedErrno = errno;  // what %m describes
        log::withArguments(
            [&](std::span<const log::Argument> packed) { log::detail::emit(*this, level, format, packed, savedErrno); },
            std::forward<Args>(args)...);
    }

    // The default level.
    template <class... Args>
    void log(const char* format, Args&&... args) const {
        write(log::Level::Default, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void notice(const char* format, Args&&... args) const {
        write(log::Level::Default, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(const char* format, Args&&... args) const {
        write(log::Level::Info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(const char* format, Args&&... args) const {
        write(log::Level::Debug, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void error(const char* format, Args&&... args) const {
        write(log::Level::Error, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void fault(const char* format, Args&&... args) const {
        write(log::Level::Fault, format, std::forward<Args>(args)...);
    }

private:
    std::string_view subsystem_;
    std::string_view category_;
};

}  // namespace common
