#pragma once
// What tests read of the intents stand-in, from any process of the device root.

#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::intents::testing {

// The interactions donated so far, in order (Interaction::toValue()).
common::Result<std::vector<common::Value>> donations();
// The identifier lists of every deletion so far, in order.
common::Result<std::vector<std::vector<std::string>>> deletions();

}  // namespace platform::intents::testing
