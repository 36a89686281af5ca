#include "platform/callhistory/Loggers.h"

#include <atomic>

#include "platform/callhistory/CallDatabase.h"

namespace platform::callhistory {

namespace {

const common::Log kVersionLog{"com.tamsor.callhistory", "Version"};
constexpr std::string_view kLibraryVersion = "1.0";

}  // namespace

void maybeLogVersionInfo() {
    static std::atomic<bool> logged{false};
    if (logged.exchange(true)) return;
    kVersionLog.log("Call history database %{public}s, schema version %d", kLibraryVersion, kCurrentSchemaVersion);
}

}  // namespace platform::callhistory
