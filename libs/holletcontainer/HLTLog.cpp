#include "libs/holletcontainer/HLTLog.h"

#include "common/log/Format.h"
#include "common/log/Log.h"

namespace hollet {

common::log::Level platformLevelOf(int level) {
    if (level <= kLogError) return common::log::Level::Error;
    if (level < kLogDebug) return common::log::Level::Default;
    return common::log::Level::Debug;
}

bool logEnabled(int level) {
#ifdef HLT_MIGRATOR_BUILD
    if (level >= kLogDebug) return false;
#endif
    return common::log::isEnabled(platformLevelOf(level));
}

void writeLogRecord(int level, const char* function, const char* format, std::span<const common::log::Argument> args) {
    const std::string text = common::log::formatMessage(format, args, {common::log::Privacy::Reveal});
    common::Log(kLogSubsystem, function).write(platformLevelOf(level), "%{public}s", text);
}

}  // namespace hollet
