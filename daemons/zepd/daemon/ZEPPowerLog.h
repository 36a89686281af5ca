#pragma once
// The power log the daemon writes its events to (topic changes, network guidance).

#include <string_view>

#include "common/value/Value.h"

namespace zepd {

// Whether the power log wants the event now.
bool ZEPShouldPowerLogEvent(std::string_view event);
void ZEPPowerLog(std::string_view event, common::Dictionary record);

}  // namespace zepd
