#include "platform/clockface/Analytics.h"

#include "platform/clockface/Logging.h"
#include "platform/telemetry/Telemetry.h"

namespace platform::clockface {

void submitSelectedFace(std::int32_t style) {
    auto sent = telemetry::sendAnalyticsEvent("com.tamsor.tiklotimekit.selectedFace",
                                              common::Value(common::Dictionary{{"style", common::Value::int64(style)}}));
    if (!sent) logFor(LogDomain::Daemon).error("cannot submit the selected face: %@", sent.error());
}

void submitSyncMessage(std::int64_t messageType, bool applied) {
    auto sent = telemetry::sendAnalyticsEvent(
        "com.tamsor.tiklotimekit.syncMessage",
        common::Value(common::Dictionary{{"messageType", common::Value::int64(messageType)}, {"applied", applied}}));
    if (!sent) logFor(LogDomain::Sync).error("cannot submit a sync message: %@", sent.error());
}

void submitSyncSession(const SyncSessionMetrics& metrics) {
    auto sent = telemetry::sendAnalyticsEvent("com.tamsor.tiklotimekit.syncSession",
                                              common::Value(common::Dictionary{{"isResetSync", metrics.isResetSync},
                                                                               {"changesSent", common::Value::uint64(metrics.changesSent)},
                                                                               {"bytesSent", common::Value::uint64(metrics.bytesSent)},
                                                                               {"didSucceed", metrics.didSucceed}}));
    if (!sent) logFor(LogDomain::Sync).error("cannot submit a sync session: %@", sent.error());
}

}  // namespace platform::clockface
