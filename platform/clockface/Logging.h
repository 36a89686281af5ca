#pragma once
// The framework's logging objects, one per numbered domain of the clock-face daemon, all under
// the subsystem "com.tamsor.tiklotimekit".

#include "common/log/Log.h"

namespace platform::clockface {

enum class LogDomain : int {
    Daemon = 1,
    Backup = 2,
    LibraryCuration = 3,
    Snapshots = 4,
    Sync = 5,
    Photos = 6,
    CollectionStore = 8,
    CollectionClient = 9,
    StoreFiles = 10,
    ActivityTracker = 16,
    Migration = 17,
    Complications = 18,
};

const common::Log& logFor(LogDomain domain);

}  // namespace platform::clockface
