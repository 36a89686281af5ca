#pragma once
// The library's store, internal to PhotoLibrary: the SQLite file with its assets, resources,
// albums and members, the files of the DCIM tree and of the adjustments, and the state last
// read from them. Every call belongs on the library's queue.

#include <memory>

#include "common/core/Result.h"
#include "platform/photos/ChangeRequests.h"
#include "platform/photos/Fetch.h"
#include "platform/sqlite/Database.h"

namespace platform::photos {

class LibraryStore {
public:
    static common::Result<std::unique_ptr<LibraryStore>> open();

    const std::shared_ptr<const Snapshot>& snapshot() const { return snapshot_; }
    // Reads the store again when another connection has changed it: whether it had.
    common::Result<bool> refreshIfChanged();
    // Applies the requests, all or none; the new state on success.
    common::Result<std::shared_ptr<const Snapshot>> apply(const ChangeRequests& requests);

    explicit LibraryStore(std::unique_ptr<sqlite::Database> db) : db_(std::move(db)) {}

private:
    class Applier;
    common::Result<std::shared_ptr<const Snapshot>> load();
    common::Result<std::int64_t> dataVersion();

    std::unique_ptr<sqlite::Database> db_;
    std::shared_ptr<const Snapshot> snapshot_;
    std::int64_t dataVersion_ = -1;
};

}  // namespace platform::photos
