/*
 * Serves fetches and changes of the photo library through one serial queue, which alone touches
 * the store, and publishes the resulting state as a snapshot guarded by mutex_. A fetch first has
 * the queue open or refresh the store, then builds its result from the published snapshot. A
 * change collects its requests from a block, commits them, publishes the new snapshot, tells
 * observers, and only then hands its completion to a global queue. Changes held for a test wait in
 * held_ until a notification releases them in order.
 */
#include "platform/photos/PhotoLibrary.h"

#include <algorithm>

#include "platform/photos/LibraryStore.h"
#include "platform/photos/PhotosFixture.h"

namespace platform::photos {

PhotoLibrary& PhotoLibrary::shared() {
    // Never deleted, so the queued lambdas can capture a plain this.
    static PhotoLibrary* library = new PhotoLibrary();  // lives as long as the process
    return *library;
}

PhotoLibrary::PhotoLibrary() : queue_(Queue::serial("com.tamsor.photos.library", QualityOfService::UserInitiated)) {}
// Defined here because the header only forward declares LibraryStore, and unique_ptr needs the
// complete type to delete it.
PhotoLibrary::~PhotoLibrary() = default;

common::Result<LibraryStore*> PhotoLibrary::store() {
    // The first opening tells no observer, as there is no earlier state to compare with.
    if (!store_) {
        store_ = TRY(LibraryStore::open());
        std::lock_guard lock(mutex_);
        snapshot_ = store_->snapshot();
        return store_.get();
    }
    auto before = store_->snapshot();
    if (TRY(store_->refreshIfChanged())) {
        {
            // Published before observers are told, so one that fetches sees the new state. The
            // lock ends first because notify takes the same non-recursive mutex.
            std::lock_guard lock(mutex_);
            snapshot_ = store_->snapshot();
        }
        notify(Change(before, store_->snapshot(), false));
    }
    return store_.get();
}

common::Result<void> PhotoLibrary::obtain() { return freshSnapshot().map([](auto&&) {}); }

common::Result<std::shared_ptr<const Snapshot>> PhotoLibrary::freshSnapshot() {
    // An observer may fetch from its callback, already on this queue, where sync would wait for
    // itself forever.
    if (queue_.isCurrent()) {
        TRY(store());
        return currentSnapshot();
    }
    std::optional<common::Error> failed;
    queue_.sync([&] {
        if (auto opened = store(); !opened) failed = opened.error();
    });
    if (failed) return common::fail(*failed);
    return currentSnapshot();
}

std::shared_ptr<const Snapshot> PhotoLibrary::currentSnapshot() {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

common::Result<FetchResult<Asset>> PhotoLibrary::fetchAssets(const FetchOptions& options) {
    auto snapshot = TRY(freshSnapshot());
    // The options are captured by copy, so the query does not depend on the caller's reference.
    return FetchResult<Asset>(std::move(snapshot), [options](const Snapshot& s) { return queryAssets(s, options); });
}

common::Result<FetchResult<Asset>> PhotoLibrary::fetchAssetsInCollection(const AssetCollection& collection, const FetchOptions& options) {
    auto snapshot = TRY(freshSnapshot());
    return FetchResult<Asset>(std::move(snapshot),
                              [id = collection.objectID, options](const Snapshot& s) { return queryAssetsInCollection(s, id, options); });
}

common::Result<FetchResult<AssetCollection>> PhotoLibrary::fetchCollections(CollectionType type, CollectionSubtype subtype,
                                                                            std::optional<std::set<std::string>> localIdentifiers,
                                                                            std::vector<SortDescriptor> sort) {
    auto snapshot = TRY(freshSnapshot());
    return FetchResult<AssetCollection>(std::move(snapshot), [=](const Snapshot& s) { return queryCollections(s, type, subtype, localIdentifiers, sort); });
}

common::Result<void> PhotoLibrary::apply(const ChangeBlock& block) {
    LibraryStore* store = TRY(this->store());
    ChangeRequests requests;
    if (block) block(requests);
    // Taken after the block has run, since a fetch inside the block can refresh the store.
    auto before = store->snapshot();
    auto after = TRY(store->apply(requests));
    // The same pointer means nothing was committed, so nobody is told. A failure has already
    // returned above, leaving the published snapshot as it was.
    if (after == before) return {};
    {
        std::lock_guard lock(mutex_);
        snapshot_ = after;
    }
    notify(Change(before, after, true));
    return {};
}

void PhotoLibrary::performChanges(ChangeBlock block, Completion completion) {
    queue_.async([this, block = std::move(block), completion = std::move(completion)]() mutable {
        // Behind a held change a later one waits too, so that the order stays.
        if (!held_.empty() || changesHeld()) {
            held_.emplace_back(std::move(block), std::move(completion));
            return;
        }
        applyAndComplete(block, std::move(completion));
    });
}

void PhotoLibrary::applyAndComplete(const ChangeBlock& block, Completion completion) {
    auto applied = apply(block);
    Queue::global().async([applied = std::move(applied), completion = std::move(completion)]() mutable {
        if (completion) std::move(completion)(applied.has_value(), applied ? std::nullopt : std::optional(applied.error()));
    });
}

bool PhotoLibrary::changesHeld() {
    if (!PhotosForTesting::state().boolAt("HoldChanges").value_or(false)) return false;
    if (!releases_) {
        auto registered = notify::registerHandler(kChangesReleasedNotification, queue_, [this] { runHeldChanges(); });
        // If registration fails, releases_ stays as it was and the next call tries again.
        if (registered) releases_ = std::move(*registered);
        // A release posted before the registration was heard by nobody: look again.
        if (!PhotosForTesting::state().boolAt("HoldChanges").value_or(false)) return false;
    }
    return true;
}

void PhotoLibrary::runHeldChanges() {
    // A release posted while the hold is still set changes nothing.
    if (PhotosForTesting::state().boolAt("HoldChanges").value_or(false)) return;
    // With changes 1 and 2 held, a change 3 asked for by block 1 is queued behind this loop, so it
    // runs after 2.
    while (!held_.empty()) {
        auto [block, completion] = std::move(held_.front());
        held_.pop_front();
        applyAndComplete(block, std::move(completion));
    }
}

common::Result<void> PhotoLibrary::performChangesAndWait(ChangeBlock block) {
    if (queue_.isCurrent()) return common::fail(common::PlatformError::Invalid, "A change of the photo library waited for on its own queue");
    // Goes past held_, so it can commit before changes still waiting there.
    return queue_.syncValue([&] { return apply(block); });
}

void PhotoLibrary::notify(const Change& change) {
    std::vector<std::shared_ptr<ChangeObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : observers_)
            if (auto observer = weak.lock()) observers.push_back(std::move(observer));
    }
    // Called without the lock, so observers may fetch, register or unregister. The strong pointers
    // keep them alive meanwhile, and one unregistered after the copy can still hear this change.
    for (const auto& observer : observers) observer->photoLibraryDidChange(change);
}

void PhotoLibrary::registerChangeObserver(std::weak_ptr<ChangeObserver> observer) {
    std::lock_guard lock(mutex_);
    // Duplicates are kept: an observer registered twice is told twice, and one unregistering
    // removes both entries.
    observers_.push_back(std::move(observer));
}

void PhotoLibrary::unregisterChangeObserver(const ChangeObserver* observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const auto& weak) {
        auto held = weak.lock();
        return !held || held.get() == observer;
    });
}

void PhotoLibrary::closeForTesting() {
    // Runs on the queue that owns these members, so it must not be called from there. Held changes
    // are dropped unapplied, while observers stay registered.
    queue_.sync([this] {
        store_.reset();
        held_.clear();
        releases_.cancel();
    });
    std::lock_guard lock(mutex_);
    snapshot_.reset();
}

}  // namespace platform::photos
