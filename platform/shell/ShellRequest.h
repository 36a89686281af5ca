#pragma once
// One request to wrist-shelld and its reply body; a reply carrying "Error" is that error.

#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::shell::detail {

common::Result<common::Value> askShell(std::string_view request, common::Dictionary body = {});

}  // namespace platform::shell::detail
