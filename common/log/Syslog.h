#pragma once
// The older system log form: a priority (0 emergency .. 7 debug, as syslog numbers them; the
// facility bits are ignored), a sender and a pid, printf formats without privacy (every value
// is shown, as that form always did). It feeds the same sinks as common::Log.
//
//   common::log::syslog(3, "open(%s) failed: %m", path);
//   common::log::syslogAs("com.tamsor.scrivd", 5, "status %d", status);

#include <cerrno>
#include <span>
#include <string_view>

#include "common/log/Argument.h"
#include "common/log/Level.h"
#include "common/log/Log.h"

namespace common::log {

namespace detail {
// An empty sender means the process name.
void emitLegacy(std::string_view sender, int priority, const char* format, std::span<const Argument> arguments,
                int savedErrno);
}  // namespace detail

template <class... Args>
void syslogAs(std::string_view sender, int priority, const char* format, Args&&... args) {
    if (!isEnabled(levelForSyslogPriority(priority))) return;
    const int savedErrno = errno;
    withArguments(
        [&](std::span<const Argument> packed) { detail::emitLegacy(sender, priority, format, packed, savedErrno); },
        std::forward<Args>(args)...);
}

template <class... Args>
void syslog(int priority, const char* format, Args&&... args) {
    syslogAs({}, priority, format, std::forward<Args>(args)...);
}

}  // namespace common::log
