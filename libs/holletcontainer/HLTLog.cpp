#include "libs/holletcontainer/HLTLog.h"

#include <cerrno>

#include "common/log/Log.h"

namespace hollet {

namespace {

platform::servicelog::MOLogHandle& handle() {
    static platform::servicelog::MOLogHandle* const current = new platform::servicelog::MOLogHandle();  // the process's
    return *current;
}

bool toHandle(int level) { return level <= platform::servicelog::MOLogCurrentLevel(handle()); }

}  // namespace

void setLogHandle(platform::servicelog::MOLogHandle h) { handle() = std::move(h); }

bool logEnabled(int level) {
#ifdef HLT_MIGRATOR_BUILD
    if (level >= kLogDebug) return false;
#endif
    return toHandle(level) || common::log::isEnabled(common::log::levelForSyslogPriority(level));
}

void writeLogRecord(int level, const char* function, const char* format, std::span<const common::log::Argument> args) {
    platform::servicelog::detail::write(toHandle(level) ? handle() : nullptr, level, function, format, args, errno);
}

}  // namespace hollet
