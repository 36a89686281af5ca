#include "daemons/quarrishd/Shared/QFYLog.h"

#include <atomic>
#include <cstdlib>

#include "common/log/Syslog.h"
#include "daemons/quarrishd/Shared/QFYDirectories.h"
#include "platform/device/Device.h"

namespace quarrishd {

namespace {

// Set once at start, before any other thread logs; read from every queue.
std::atomic<std::shared_ptr<platform::servicelog::MOLogService>>& handleSlot() {
    static std::atomic<std::shared_ptr<platform::servicelog::MOLogService>> slot;
    return slot;
}

}  // namespace

void QFYSetUpRotatingLog() {
    const std::string path = QFYCopyLogDirectory() + "/" + kQFYLogFileName;
    auto handle = platform::servicelog::MOLogOpen(kQFYLogIdentifier, kQFYLogNotice);
    if (!handle) common::log::syslog(3, "Failed to set up rotating logs at path %s", path);
    handleSlot().store(handle);
    platform::servicelog::MOLogEnableDiskLogging(handle, path, QFYIsInternalBuild() ? 4 : 1);
}

platform::servicelog::MOLogHandle QFYLogHandle() { return handleSlot().load(); }

bool QFYShouldLog(int level) {
    const auto handle = QFYLogHandle();
    if (!handle) return level != kQFYLogDebug;
    return platform::servicelog::MOLogCurrentLevel(handle) >= level;
}

bool QFYIsInternalBuild() {
    static const bool internal = [] {
        auto answer = platform::device::Device::shared().property("InternalBuild");
        return answer && answer->asBool().value_or(false);
    }();
    return internal;
}

char QFYYesNoChar(bool value) { return value ? 'Y' : 'N'; }

void QFYProgrammingError(const char* what) {
    common::log::syslog(2, "Programming error: %s", what);
    std::abort();
}

void QFYSetLogHandleForTesting(platform::servicelog::MOLogHandle handle) { handleSlot().store(std::move(handle)); }

}  // namespace quarrishd
