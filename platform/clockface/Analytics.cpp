#include "platform/clockface/Analytics.h"

#include "platform/clockface/Logging.h"
#include "platform/telemetry/Telemetry.h"

namespace platform::clockface {

void submitSelectedFace(std::int32_t style) {
    auto sent = telemetry::sendAnalyticsEvent("com.tamsor.tiklotimekit.selectedFace",
                                              common::Value(common::Dictionary{{"style", common::Value::int64(style)}}));
    if (!sent) logFor(LogDomain::Daemon).error("cannot submit the selected face: %@", sent.error());
}

}  // namespace platform::clockface
