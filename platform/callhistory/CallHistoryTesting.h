#pragma once
// Test controls of the call store, usable from any process of the device root (the test's own,
// while the helper runs in another): rows as tests want them, visibility, the data-store type,
// injected failures of the handle's next operations and metric queries.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "platform/callhistory/CHRecentCall.h"

namespace platform::callhistory::testing {

// Adds records straight into the store (no notification), visible or not.
common::Result<void> insertCalls(const std::vector<CHRecentCall>& calls, bool visible = true);
common::Result<void> setVisibility(const std::string& uniqueId, bool visible);
common::Result<void> setDataStoreType(std::int64_t type);
// Every record of the store, visible or not, in insertion order.
common::Result<std::vector<CHRecentCall>> allCalls();
// The next `count` handle operations of that kind fail: "fetch", "save", "create", "delete".
common::Result<void> failNext(std::string_view operation, std::int64_t count = 1);
// Asks every process of the root to answer a queryable metric.
common::Result<void> queryMetric(std::uint32_t identifier);

}  // namespace platform::callhistory::testing
