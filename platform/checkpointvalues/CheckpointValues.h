#pragma once
// The checkpoint value library: values the device keeps by key, which a host may read but not
// override while one is kept. Simulated: one state file in the platform's state folder that a
// test (from any process of the device root) fills.

#include <optional>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::checkpointvalues {

// The kept value of `key`, or none.
std::optional<common::Value> copyValue(std::string_view key);
// Every kept value; none when the library cannot be read.
std::optional<common::Dictionary> copyValues();

common::Result<void> setValueForTesting(std::string_view key, common::Value value);

}  // namespace platform::checkpointvalues
