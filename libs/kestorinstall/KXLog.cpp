#include "libs/kestorinstall/KXLog.h"

#include <cerrno>

#include "common/log/Log.h"

namespace kestor {

namespace {

platform::servicelog::MOLogHandle& handle() {
    static platform::servicelog::MOLogHandle* const current = new platform::servicelog::MOLogHandle();  // the process's
    return *current;
}

bool toHandle(int level) { return handle() && level <= platform::servicelog::MOLogCurrentLevel(handle()); }

}  // namespace

void KXSetLogHandle(platform::servicelog::MOLogHandle h) { handle() = std::move(h); }
const platform::servicelog::MOLogHandle& KXLogHandle() { return handle(); }

bool KXLogEnabled(int level) {
    return toHandle(level) || common::log::isEnabled(common::log::levelForSyslogPriority(level));
}

void KXWriteLogRecord(int level, const char* function, const char* format, std::span<const common::log::Argument> args) {
    platform::servicelog::detail::write(toHandle(level) ? handle() : nullptr, level, function, format, args, errno);
}

}  // namespace kestor
