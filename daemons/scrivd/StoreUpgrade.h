#pragma once
// The store's upkeep at start-up: the upgrade steps from an older store version, the final
// protection classes once the device has been unlocked since boot, and the pending task that
// rebuilds a timesync file for earlier boots from the headers of their trace files.

#include <cstdint>

#include "common/value/Value.h"

namespace scrivd {

// Brings `version` (the version file's dictionary) from store version v to v + 1; store queue.
void storeUpgradeStep(std::int64_t v, common::Dictionary& version);
// The version a store whose version file cannot be read is at, from what it holds.
std::int64_t storeInferVersion(int storeDirectory);
// Once per process, whichever comes first: the first-unlock notice or the start-up's call.
void storeFirstUnlock();
// Queues the version file's pending tasks on the store queue.
void storeRunPendingTasks(const common::Dictionary& version);
// The pending task: earlier boots' timesync records from their trace files' headers.
void storeTimesyncBuild();

}  // namespace scrivd
