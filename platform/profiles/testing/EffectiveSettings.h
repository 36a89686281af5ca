#pragma once
// Writes one entry of the profile daemon's effective settings store directly, for tests of
// processes that read it while no daemon runs (a daemon's next recompute replaces it).

#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::profiles::testing {

common::Result<void> writeEffectiveBool(std::string_view setting, bool value);
common::Result<void> writeEffectiveValue(std::string_view setting, common::Value value);

}  // namespace platform::profiles::testing
