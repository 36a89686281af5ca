#pragma once
// The container manager's client call for its data migration, as a stand-in that works on one
// property list in the platform's state folder (kStateFile beneath common::fs::platformStateDir):
//   "DataMigrationRequests"  integer: requests answered so far (successful or not);
//   "DataMigrationError"     integer, set by a test: every request fails with this code.
// Calls from any process of the device root see the same file; each call is a
// read-modify-write under a process-wide lock.

#include <cstdint>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::containermanager {

inline constexpr const char* kStateFile = "containermanager.plist";

// True when the container manager completed its data migration; on false `error` holds the
// manager's error code (left as it was when the manager could not be asked).
bool container_perform_data_migration(std::uint64_t* error);

// Scripting and inspection for tests.
common::Result<common::Dictionary> containerManagerState();
common::Result<void> setDataMigrationErrorForTesting(std::uint64_t code);

}  // namespace platform::containermanager
