#include "daemons/zepd/daemon/ZEPPowerLog.h"

#include "platform/telemetry/Telemetry.h"

namespace zepd {

namespace {
// The push service's client number in the power log.
constexpr std::int64_t kPowerLogClient = 46;
}  // namespace

bool ZEPShouldPowerLogEvent(std::string_view event) {
    return platform::telemetry::shouldLogRegisteredEvent(kPowerLogClient, event);
}

void ZEPPowerLog(std::string_view event, common::Dictionary record) {
    (void)platform::telemetry::logRegisteredEvent(kPowerLogClient, event, common::Value(std::move(record)));
}

}  // namespace zepd
