#pragma once
// The paired-device preferences sync: pushes the current values of some keys of a preference
// domain to the paired phone. The stand-in appends each push ({"Domain", "Keys", "Values"}) to
// a record in the platform's state folder, which tests read back from any process.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::pairedsync {

common::Result<void> synchronizeUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys);

// The pushes so far, oldest first.
common::Result<common::Array> recordedPushes();

}  // namespace platform::pairedsync
