#include "libs/holletcontainer/HLTLog.h"

#include "common/log/Format.h"
#include "common/log/Log.h"

namespace hollet {

namespace {

std::atomic<int> gLevel{kLogNotice};

common::log::Level levelOf(int level) {
    if (level <= kLogError) return common::log::Level::Error;
    if (level < kLogDebug) return common::log::Level::Default;
    return common::log::Level::Debug;
}

}  // namespace

void setLogLevel(int level) { gLevel.store(level, std::memory_order_relaxed); }
int logLevel() { return gLevel.load(std::memory_order_relaxed); }

bool logEnabled(int level) {
#ifdef HLT_MIGRATOR_BUILD
    return level < kLogDebug;
#else
    return level <= logLevel();
#endif
}

void writeLogRecord(int level, const char* function, const char* format, std::span<const common::log::Argument> args) {
    const std::string text = common::log::formatMessage(format, args, {common::log::Privacy::Reveal});
    common::Log(kLogSubsystem, function).write(levelOf(level), "%{public}s", text);
}

}  // namespace hollet
