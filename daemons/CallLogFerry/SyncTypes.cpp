/*
 * Turns sync results and sources into fixed names for logs, and reads a source back from a loosely
 * typed value. Bad input is logged and mapped to a fallback, so callers have no error to handle.
 */
#include "daemons/CallLogFerry/SyncTypes.h"

#include "common/log/Log.h"

namespace calllogferry {

namespace {

const common::Log kSyncSourceLog{"com.tamsor.callhistory", "SyncSource"};

}  // namespace

std::string_view syncResultName(SyncResult result) {
    switch (result) {
    case SyncResult::Unknown: return "kSyncResultUnknown";
    case SyncResult::Success: return "kSyncResultSuccess";
    case SyncResult::DeviceNotUnlocked: return "kSyncResultDeviceNotUnlocked";
    case SyncResult::NoActiveAccount: return "kSyncResultNoActiveAccount";
    case SyncResult::OperationInProgress: return "kSyncResultOperationInProgress";
    }
    // Reached just for a value outside the enumerators, such as a cast 9. Without a `default` the
    // compiler can warn when a new enumerator lacks a name.
    return "???";
}

std::string_view syncSourceName(SyncSource source) {
    switch (source) {
    case SyncSource::Unknown: return "kSyncSourceUnknown";
    case SyncSource::Vaporel: return "kSyncSourceVaporel";
    case SyncSource::Wyn: return "kSyncSourceWYN";
    }
    return "???";
}

SyncSource parseSyncSource(const common::Value* value) {
    if (!value) {
        kSyncSourceLog.log("Invalid source number");
        return SyncSource::Unknown;
    }
    if (!value->isNumber()) {
        kSyncSourceLog.log("Expected source to be of type %{public}s", "NSNumber");
        return SyncSource::Unknown;
    }
    // When no integer reading exists, the double is truncated toward zero: 2.7 taken this way
    // becomes 2, hence Wyn.
    const std::int64_t number = value->asInt64().value_or(static_cast<std::int64_t>(value->asDouble().value_or(0)));
    if (number == 1) return SyncSource::Vaporel;
    if (number == 2) return SyncSource::Wyn;
    return SyncSource::Unknown;
}

}  // namespace calllogferry
