#pragma once
// The device's photo library, as one object per process over the library's SQLite store and
// files ("/var/mobile/Media/PhotoData" and its DCIM tree). No image is decoded: resources are
// files the library keeps copies of.
//
//   auto& library = PhotoLibrary::shared();
//   auto assets = TRY(library.fetchAssets({.mediaType = MediaType::Image}));
//   library.performChanges([](ChangeRequests& changes) { changes.createAsset(uuid).addResource(ResourceType::Photo, file); },
//                          [](bool success, std::optional<common::Error> error) { ... });
//
// Order. Changes are applied one at a time on the library's serial queue, in the order they
// were asked for. After each commit every registered observer is told, on that queue, before
// the change's completion is queued (completions run on a global queue); so an observer always
// hears of a change before any later completion runs. A library another process changed is
// read anew before the next fetch or change of this one, and observers are told of that as a
// change that is not incremental.
//
// Tests script failures through PhotosForTesting (PhotosFixture.h).

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/photos/Change.h"
#include "platform/photos/ChangeRequests.h"
#include "platform/photos/Fetch.h"

namespace platform::photos {

class LibraryStore;

class PhotoLibrary {
public:
    using ChangeBlock = std::function<void(ChangeRequests&)>;
    using Completion = common::OnceCallback<void(bool success, std::optional<common::Error> error)>;

    static PhotoLibrary& shared();

    // Opens the library if need be: LibraryUnavailable when it cannot be had.
    common::Result<void> obtain();

    common::Result<FetchResult<Asset>> fetchAssets(const FetchOptions& options = {});
    common::Result<FetchResult<Asset>> fetchAssetsInCollection(const AssetCollection& collection, const FetchOptions& options = {});
    common::Result<FetchResult<AssetCollection>> fetchCollections(CollectionType type, CollectionSubtype subtype,
                                                                 std::optional<std::set<std::string>> localIdentifiers = std::nullopt,
                                                                 std::vector<SortDescriptor> sort = {});

    // The block runs on the library's queue; an empty block is a change that commits nothing
    // and still completes after every earlier change has been told to observers.
    void performChanges(ChangeBlock block, Completion completion);
    // Must not be called on the library's queue (from an observer). Never held by a test's
    // hold: its caller waits for it.
    common::Result<void> performChangesAndWait(ChangeBlock block);

    // Held weakly; an observer is told of changes committed after it was registered.
    void registerChangeObserver(std::weak_ptr<ChangeObserver> observer);
    void unregisterChangeObserver(const ChangeObserver* observer);

    // Drops the open store and the state read from it (a test's device root went away).
    void closeForTesting();

private:
    PhotoLibrary();
    ~PhotoLibrary();
    // On queue_: the store, opened and current with the file.
    common::Result<LibraryStore*> store();
    std::shared_ptr<const Snapshot> currentSnapshot();
    common::Result<std::shared_ptr<const Snapshot>> freshSnapshot();
    common::Result<void> apply(const ChangeBlock& block);
    void notify(const Change& change);
    // On queue_: whether a test holds changes now; the first time, listens for the release.
    bool changesHeld();
    void runHeldChanges();
    void applyAndComplete(const ChangeBlock& block, Completion completion);

    Queue queue_;
    std::unique_ptr<LibraryStore> store_;  // on queue_
    std::deque<std::pair<ChangeBlock, Completion>> held_;  // on queue_
    notify::Registration releases_;  // on queue_
    std::mutex mutex_;
    std::shared_ptr<const Snapshot> snapshot_;  // under mutex_
    std::vector<std::weak_ptr<ChangeObserver>> observers_;  // under mutex_
};

}  // namespace platform::photos
