#pragma once
// The sections of the diagnostics relay's answers, each gathered from the device simulator's
// driver registry and property profile. Gatherers add their section (with its own "Status")
// to the diagnostics dictionary whatever they find; they never fail the request.

#include "common/value/Value.h"

namespace relvane {

void gather_gas_gauge_info(const common::Value& request, common::Dictionary& diagnostics);
void gather_nand_info(const common::Value& request, common::Dictionary& diagnostics);
void gather_wifi_info(const common::Value& request, common::Dictionary& diagnostics);
void gather_hdmi_info(const common::Value& request, common::Dictionary& diagnostics);
void gather_quorrin_info(const common::Value& request, common::Dictionary& diagnostics);
void gather_rudiv_info(const common::Value& request, common::Dictionary& diagnostics);

// "%s: %s" (function, text) at the error priority.
void relayLogError(const char* function, const char* text);

}  // namespace relvane
