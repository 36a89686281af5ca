#pragma once
// The pass library as system daemons add passes to it. Simulated: every addition is one record
// of the feed "pass-library-additions" (platform/simfeed), so a test in any process of the
// device root sees what was added; the status a test scripts is what the next additions answer.

#include <cstdint>
#include <functional>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::pass {

class PassLibrary {
public:
    // `completion` runs once on a queue of the library's with the status (0: added).
    static void addPassesWithData(const std::vector<common::Bytes>& passes, std::function<void(std::int64_t status)> completion);
};

// Every addition so far: the passes of each, in order.
common::Result<std::vector<std::vector<common::Bytes>>> passAdditions();
// From now on additions answer `status`.
common::Result<void> setAdditionStatusForTesting(std::int64_t status);

}  // namespace platform::pass
