/*
 * Maps each log domain to one log object that is built on the first call and then shared for the
 * life of the process.
 */
#include "platform/clockface/Logging.h"

namespace platform::clockface {

const common::Log& logFor(LogDomain domain) {
    static constexpr std::string_view kSubsystem = "com.tamsor.tiklotimekit";
    // Function-local statics are initialised once, even with several threads calling, so the
    // returned references stay valid and callers may keep them.
    static const common::Log daemon{kSubsystem, "daemon"}, backup{kSubsystem, "backup"},
        curation{kSubsystem, "library-curation"}, sync{kSubsystem, "sync"}, photos{kSubsystem, "photos"}, store{kSubsystem, "collection-store"},
        client{kSubsystem, "collection-client"}, files{kSubsystem, "store-files"}, activity{kSubsystem, "activity"},
        migration{kSubsystem, "migration"}, complications{kSubsystem, "complications"}, snapshots{kSubsystem, "snapshots"};
    switch (domain) {
    case LogDomain::Daemon: return daemon;
    case LogDomain::Backup: return backup;
    case LogDomain::LibraryCuration: return curation;
    case LogDomain::Snapshots: return snapshots;
    case LogDomain::Sync: return sync;
    case LogDomain::Photos: return photos;
    case LogDomain::CollectionStore: return store;
    case LogDomain::CollectionClient: return client;
    case LogDomain::StoreFiles: return files;
    case LogDomain::ActivityTracker: return activity;
    case LogDomain::Migration: return migration;
    case LogDomain::Complications: return complications;
    }
    // Reached for a number with no enumerator, such as 7 cast to LogDomain, which then logs to the
    // daemon's log.
    return daemon;
}

}  // namespace platform::clockface
