#pragma once
// The log store: its folder tree, the version file and its upgrade loop, start-up on the store
// queue, the cleanup of older layouts, and the reduced store of sick mode.

#include <cstdint>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace scrivd {

inline constexpr std::int64_t kStoreVersion = 7;
inline constexpr const char* kPendingTimesyncBuild = "timesync-build";

platform::Queue& storeQueue();
void createStoreQueue();
// -1 until the store is initialized.
int storeDirectory();

// On the store queue, once.
void storeInitialize();
// Sick mode: the store folder opened read-only, older contents cleaned up.
void storeOpenForSickMode();
void storeCleanUpOlderContents();

// The version file as read (an empty dictionary when missing or malformed), and its writer.
common::Dictionary storeReadVersionFile(int directory);
void storeWriteVersionFile(int directory, const common::Dictionary& version);

// Creates a store folder relative to the store with mode 0755 and class 4.
void storeMakeDirectory(int directory, const char* path);

// Tests start the store again in a fresh device root.
void storeResetForTesting();

}  // namespace scrivd
