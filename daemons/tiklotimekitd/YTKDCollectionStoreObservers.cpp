// A collection store's observers: registration and catching up (full load or replay of the
// journal), and the announcement of every change on the observer callback queue.

#include <algorithm>
#include <map>

#include "daemons/tiklotimekitd/YTKDCollectionStore.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

namespace {

using platform::clockface::logFor;
using platform::clockface::LogDomain;

const common::Log& storeLog() { return logFor(LogDomain::CollectionStore); }

// Counts the acknowledgements a change waits for; the completion runs on the store's queue
// once the last one is in.
struct AcknowledgementCount {
    // Raised while a change is being announced and lowered as acknowledgements come in, both on
    // the store's queue, so it needs no lock.
    std::size_t expected = 0;
    std::function<void()> completion;
};

}  // namespace

// Locks the weak entries in registration order and drops expired ones on the way. The strong
// pointers keep the observers alive only as long as the caller holds the result.
std::vector<std::shared_ptr<YTKDCollectionStoreObserver>> YTKDCollectionStore::liveObservers() {
    checker_.assertCurrent();
    std::vector<std::shared_ptr<YTKDCollectionStoreObserver>> live;
    for (auto it = observers_.begin(); it != observers_.end();) {
        if (auto strong = it->lock()) {
            live.push_back(std::move(strong));
            ++it;
        } else {
            it = observers_.erase(it);  // an observer that went away leaves by itself
        }
    }
    return live;
}

// Gives the sync observer a number without the change behind it. The block holds the observer
// strongly, so a call already queued still reaches it after clearSyncObserver.
void YTKDCollectionStore::queueSuppressed(SeqId seqId) {
    checker_.assertCurrent();
    if (!syncObserver_) return;
    onObserverQueueAsync([sync = syncObserver_, self = shared_from_this(), seqId] {
        sync->collectionStoreDidSuppressNotificationForSeqId(*self, seqId);
    });
}

// Sends one change to the sync observer and the plain ones. With skipSyncObserver the sync
// observer gets just the number, read from seqId_ here, so callers must advance the counter before
// they announce. Plain observers are captured weakly: one released before its turn on the callback
// queue is passed over.
void YTKDCollectionStore::queueNotify(ObserverCall call, bool skipSyncObserver) {
    checker_.assertCurrent();
    if (syncObserver_) {
        if (skipSyncObserver) queueSuppressed(seqId_);
        else onObserverQueueAsync([sync = syncObserver_, self = shared_from_this(), call] { call(*sync, *self); });
    }
    for (const auto& observer : liveObservers()) {
        onObserverQueueAsync([weak = std::weak_ptr(observer), self = shared_from_this(), call] {
            if (auto o = weak.lock()) call(*o, *self);
        });
    }
}

// Like queueNotify, but runs the completion after the last acknowledgement. With a sync observer
// and two plain ones, expected climbs to 3 and the third acknowledgement brings it to 0; with
// skipSyncObserver it stops at 2, since a suppressed number needs no answer.
void YTKDCollectionStore::queueNotifyWithAcknowledgement(AckedCall call, bool skipSyncObserver, std::function<void()> completion) {
    checker_.assertCurrent();
    auto count = std::make_shared<AcknowledgementCount>();
    count->completion = std::move(completion);
    // Makes a separate one-shot block for each delivery, sharing one count. If the store is gone
    // when the block is called, the completion never runs.
    auto acknowledge = [weak = weak_from_this(), count]() -> Acknowledge {
        return [weak, count] {
            auto store = weak.lock();
            if (!store) return;
            // Posted rather than done in place: the decrement waits behind the announcing code on
            // the store's queue, so an early acknowledgement cannot reach zero while observers are
            // still being counted.
            store->onQueueAsync([count](YTKDCollectionStore&) {
                if (--count->expected == 0 && count->completion) count->completion();
            });
        };
    };
    auto deliver = [this, call, acknowledge](std::weak_ptr<YTKDCollectionStoreObserver> weak) {
        onObserverQueueAsync([weak, self = shared_from_this(), call, ack = acknowledge()]() mutable {
            auto o = weak.lock();
            // An observer that has gone away can acknowledge nothing; it no longer holds anything.
            if (!o) return std::move(ack)();
            call(*o, *self, std::move(ack));
        });
    };
    if (syncObserver_) {
        if (skipSyncObserver) {
            queueSuppressed(seqId_);
        } else {
            ++count->expected;
            deliver(syncObserver_);
        }
    }
    for (const auto& observer : liveObservers()) {
        ++count->expected;
        deliver(observer);
    }
    // With nobody to wait for, no acknowledgement would trigger the completion, so it runs here.
    if (count->expected == 0 && count->completion) count->completion();
}

// Copies order, selection, faces and number together on the store's queue, so the observer gets
// one consistent state even if changes follow before the callback runs. Unlike in
// queueNotifyWithAcknowledgement, the completion runs wherever the observer acknowledges.
void YTKDCollectionStore::queueLoadFullCollectionForObserver(std::weak_ptr<YTKDCollectionStoreObserver> observer,
                                                             std::function<void()> completion) {
    checker_.assertCurrent();
    auto ordered = manifest_.orderedUUIDs();
    auto selected = selectedUUID_;
    auto faces = queueCopyAllFacesByUUID();
    SeqId seq = seqId_;
    onObserverQueueAsync([observer, self = shared_from_this(), ordered = std::move(ordered), selected, faces = std::move(faces), seq,
                          completion = std::move(completion)]() mutable {
        Acknowledge ack = [completion] {
            if (completion) completion();
        };
        auto o = observer.lock();
        if (!o) return std::move(ack)();
        o->collectionStoreLoadOrderedUUIDs(*self, std::move(ordered), selected, std::move(faces), seq, std::move(ack));
    });
}

// Rebuilds what happened after `from` out of the sequence files and the removal journal. A file
// gives one number, so several selections made since then replay as one call carrying the present
// selection.
void YTKDCollectionStore::queuePlaybackChangesForObserver(std::weak_ptr<YTKDCollectionStoreObserver> observer, SeqId from) {
    checker_.assertCurrent();
    const std::string device = deviceText(deviceUUID_);
    storeLog().log("store<%{public}s,%{public}s> playback changes since seqId %u", collectionIdentifier_, device, from);
    // Each entry reads the store as it is when it runs; a later entry under the same number
    // replaces an earlier one.
    std::map<SeqId, std::function<void()>> entries;
    auto call = [this, observer](ObserverCall c) {
        onObserverQueueAsync([observer, self = shared_from_this(), c] {
            if (auto o = observer.lock()) c(*o, *self);
        });
    };
    // Strictly older: a change numbered exactly `from` is already known to the observer and is
    // left out.
    if (SeqId s = readSequenceFile(directory_, "selected-uuid-sequence-id.string"); isOlder(from, s))
        entries[s] = [this, call, s] {
            storeLog().log("[playback changes - seqId %u] update selected uuid: %{public}@", s, selectedUUID_);
            call([selected = selectedUUID_, s](YTKDCollectionStoreObserver& o, YTKDCollectionStore& st) {
                o.collectionStoreDidUpdateSelectedUUID(st, selected, s);
            });
        };
    if (SeqId s = readSequenceFile(directory_, "manifest-sequence-id.string"); isOlder(from, s))
        entries[s] = [this, call, s] {
            auto order = manifest_.orderedUUIDs();
            std::optional<common::Uuid> first;
            if (!order.empty()) first = order.front();
            storeLog().log("[playback changes - seqId %u] update ordered uuids (first uuid = %{public}@))", s, first);
            call([order, s](YTKDCollectionStoreObserver& o, YTKDCollectionStore& st) { o.collectionStoreDidUpdateOrderedUUIDs(st, order, s); });
        };
    // Walks the faces still in the manifest; removed ones are covered by removals_ below. A face
    // added at 12 and configured at 15 gives two entries, and the add already shows the face as it
    // is now.
    for (const common::Uuid& uuid : manifest_.orderedUUIDs()) {
        if (SeqId s = readSequenceFile(directory_, facePath(uuid, "added-sequence-id.string")); isOlder(from, s))
            entries[s] = [this, call, uuid, s] {
                storeLog().log("[playback changes - seqId %u] add face %{public}@", s, uuid);
                // The face may be empty: the add is announced even then, whereas upgrade and
                // configuration entries are dropped without one.
                call([face = queueFaceForUUID(uuid), uuid, s](YTKDCollectionStoreObserver& o, YTKDCollectionStore& st) {
                    o.collectionStoreDidAddFace(st, face, uuid, s);
                });
            };
        if (SeqId s = readSequenceFile(directory_, facePath(uuid, "upgrade-sequence-id.string")); isOlder(from, s))
            entries[s] = [this, call, uuid, s] {
                storeLog().log("[playback changes - seqId %u] upgrade face %{public}@", s, uuid);
                auto face = queueFaceForUUID(uuid);
                if (!face) return;
                call([face = *face, uuid, s](YTKDCollectionStoreObserver& o, YTKDCollectionStore& st) {
                    o.collectionStoreDidUpgradeFace(st, face, uuid, s);
                });
            };
        if (SeqId s = readSequenceFile(directory_, facePath(uuid, "configuration-sequence-id.string")); isOlder(from, s))
            entries[s] = [this, call, uuid, s] {
                storeLog().log("[playback changes - seqId %u] update face configuration %{public}@", s, uuid);
                auto face = queueFaceForUUID(uuid);
                if (!face) return;
                call([configuration = face->configuration(), uuid, s](YTKDCollectionStoreObserver& o, YTKDCollectionStore& st) {
                    o.collectionStoreDidUpdateFaceForUUIDWithConfiguration(st, uuid, configuration, s);
                });
            };
        if (SeqId s = readSequenceFile(directory_, facePath(uuid, "resources-sequence-id.string")); isOlder(from, s))
            entries[s] = [this, call, uuid, s] {
                storeLog().log("[playback changes - seqId %u] update face resource directory %{public}@", s, uuid);
                auto face = queueFaceForUUID(uuid);
                call([directory = face ? face->resourceDirectory() : std::nullopt, uuid, s](YTKDCollectionStoreObserver& o,
                                                                                             YTKDCollectionStore& st) {
                    o.collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(st, uuid, directory, s, [] {});
                });
            };
    }
    for (const auto& [uuid, s] : removals_) {
        if (!isOlder(from, s)) continue;
        entries[s] = [this, call, uuid = uuid, s = s] {
            storeLog().log("[playback changes - seqId %u] remove face for uuid %{public}@", s, uuid);
            // The journal keeps a UUID and a number but no style, so -1 is passed for it.
            call([uuid, s](YTKDCollectionStoreObserver& o, YTKDCollectionStore& st) { o.collectionStoreDidRemoveFaceOfStyle(st, -1, uuid, s, [] {}); });
        };
    }
    std::vector<SeqId> order;
    for (const auto& [s, action] : entries) order.push_back(s);
    // The map orders by plain value, which fails across the wrap: after 4294967294 it gives 0, 1,
    // 4294967295, and sortAfter turns that into 4294967295, 0, 1.
    sortAfter(order, from);
    for (SeqId s : order) entries[s]();
}

void YTKDCollectionStore::addObserver(std::weak_ptr<YTKDCollectionStoreObserver> observer) {
    onQueueAsync([observer = std::move(observer)](YTKDCollectionStore& store) { store.observers_.push_back(observer); });
}

// Registers and catches up in one block on the store's queue, so no change slips in between. With
// the counter at 5 and the last removal at 3, no number or 2 gets a full load, 5 gets nothing and
// 3 gets a replay.
void YTKDCollectionStore::addObserverWithSeqId(std::weak_ptr<YTKDCollectionStoreObserver> observer, std::optional<SeqId> seqId) {
    onQueueAsync([observer = std::move(observer), seqId](YTKDCollectionStore& store) {
        store.observers_.push_back(observer);
        if (!seqId) return store.queueLoadFullCollectionForObserver(observer, nullptr);
        if (*seqId == store.seqId_) return;
        // Removals may have been cleared from the journal on the sync observer's account, so a
        // plain observer that missed one loads everything instead of relying on replay.
        if (isOlder(*seqId, readSequenceFile(store.directory_, "last-delete-sequence-id.string")))
            return store.queueLoadFullCollectionForObserver(observer, nullptr);
        store.queuePlaybackChangesForObserver(observer, *seqId);
    });
}

// Returns once the observer is off the list. Calls already queued hold their own weak pointer and
// can still arrive while the observer lives.
void YTKDCollectionStore::removeObserver(const std::shared_ptr<YTKDCollectionStoreObserver>& observer) {
    queue_.sync([&] {
        observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [&](const auto& weak) {
            auto strong = weak.lock();
            return !strong || strong == observer;
        }), observers_.end());
    });
}

// Installs the one sync observer, held strongly, and catches it up. The last removal is not
// checked as in addObserverWithSeqId, because the journal is cleared according to the number this
// observer reports.
void YTKDCollectionStore::setSyncObserver(std::shared_ptr<YTKDCollectionStoreSyncObserver> observer, std::optional<SeqId> seqId) {
    queue_.sync([&] {
        syncObserver_ = std::move(observer);
        std::weak_ptr<YTKDCollectionStoreObserver> weak = syncObserver_;
        if (!seqId) queueLoadFullCollectionForObserver(weak, nullptr);
        else if (*seqId != seqId_) queuePlaybackChangesForObserver(weak, *seqId);
        // Has to follow the replay, which reads removals_.
        queueClearRemovalsThroughSeqId(seqId);
    });
}

void YTKDCollectionStore::clearSyncObserver() {
    queue_.sync([&] { syncObserver_.reset(); });
}

// Passes through the store's queue and then the callback queue, so the callback runs behind the
// announcements of changes queued before it.
void YTKDCollectionStore::flushWithObserverCallback(common::OnceCallback<void()> callback) {
    onQueueAsync([callback = std::move(callback)](YTKDCollectionStore& store) mutable {
        store.onObserverQueueAsync(std::move(callback));
    });
}

// The hash is taken on the store's queue, after changes queued earlier, and handed over behind
// their announcements.
void YTKDCollectionStore::flushAndComputeValidationHashWithObserverCallback(common::OnceCallback<void(std::string)> callback) {
    onQueueAsync([callback = std::move(callback)](YTKDCollectionStore& store) mutable {
        std::string hash = store.queueComputeValidationHash();
        store.onObserverQueueAsync([callback = std::move(callback), hash = std::move(hash)]() mutable { std::move(callback)(std::move(hash)); });
    });
}

}  // namespace tiklotimekitd
