// A complication store's observers: joining (full load or delta playback), and the notice of
// every update and removal on the observer callback queue.

#include <algorithm>
#include <functional>

#include "daemons/tiklotimekitd/YTKDComplicationStore.h"

namespace tiklotimekitd {

using platform::clockface::ComplicationTemplate;

// Expired observers are erased on the way, so the list is tidied with each notice. erase returns
// the next element, which is why only the live branch advances the iterator.
std::vector<std::shared_ptr<YTKDComplicationStoreObserver>> YTKDComplicationStore::liveObservers() {
    std::vector<std::shared_ptr<YTKDComplicationStoreObserver>> live;
    for (auto it = observers_.begin(); it != observers_.end();) {
        if (auto strong = it->lock()) {
            live.push_back(std::move(strong));
            ++it;
        } else {
            it = observers_.erase(it);
        }
    }
    return live;
}

// A suppressed change is hidden from the sync observer alone: it still gets the number, so it can
// keep its place, while ordinary observers get the full update.
void YTKDComplicationStore::queueNotifyUpdate(const ComplicationTemplate& sample, const std::string& client, std::int64_t family, bool suppress) {
    checker_.assertCurrent();
    // Copied now, because seqId_ may have moved on by the time the callbacks run.
    SeqId seq = seqId_;
    if (syncObserver_)
        onObserverQueueAsync([sync = syncObserver_, self = shared_from_this(), sample, client, family, seq, suppress] {
            if (suppress) sync->complicationStoreDidSuppressNotificationForSeqId(*self, seq);
            else sync->complicationStoreDidUpdateLocalizableSampleTemplate(*self, sample, client, family, seq);
        });
    for (const auto& observer : liveObservers())
        onObserverQueueAsync([weak = std::weak_ptr(observer), self = shared_from_this(), sample, client, family, seq] {
            if (auto o = weak.lock()) o->complicationStoreDidUpdateLocalizableSampleTemplate(*self, sample, client, family, seq);
        });
}

void YTKDComplicationStore::queueNotifyRemoval(const std::string& client, bool suppress) {
    checker_.assertCurrent();
    SeqId seq = seqId_;
    if (syncObserver_)
        onObserverQueueAsync([sync = syncObserver_, self = shared_from_this(), client, seq, suppress] {
            if (suppress) sync->complicationStoreDidSuppressNotificationForSeqId(*self, seq);
            else sync->complicationStoreDidRemoveComplicationForClientIdentifier(*self, client, seq);
        });
    for (const auto& observer : liveObservers())
        onObserverQueueAsync([weak = std::weak_ptr(observer), self = shared_from_this(), client, seq] {
            if (auto o = weak.lock()) o->complicationStoreDidRemoveComplicationForClientIdentifier(*self, client, seq);
        });
}

void YTKDComplicationStore::queueFullLoad(std::weak_ptr<YTKDComplicationStoreObserver> observer) {
    checker_.assertCurrent();
    SeqId seq = seqId_;
    queueFaultInAllClientData();
    // Templates and number are copied in the same turn of the store's queue, so they describe one
    // state, and changes made later are notified after this call.
    onObserverQueueAsync([observer, self = shared_from_this(), templates = clientIDtoSampleData_, seq] {
        if (auto o = observer.lock()) o->complicationStoreLoadFullCollectionWithLocalizableSampleTemplates(*self, templates, seq);
    });
}

// Rebuilds what was missed from the numbers saved beside each template and from the removals
// journal. From 5, templates numbered 4 and 7 and a removal numbered 6 give two calls, 6 and then
// 7. Only a template's latest state is replayed, not the versions in between.
void YTKDComplicationStore::queuePlayback(std::weak_ptr<YTKDComplicationStoreObserver> observer, SeqId from) {
    checker_.assertCurrent();
    // Each change the observer missed, by its number; the calls then go out in one block on the
    // observer queue, in sequence order.
    using Call = std::function<void(YTKDComplicationStoreObserver&, YTKDComplicationStore&)>;
    std::map<SeqId, Call> pending;
    for (const std::string& client : manifest_.clientIds()) {
        const std::vector<std::int64_t>* families = manifest_.familiesWithSampleTemplateForClientIdentifier(client);
        if (!families) continue;
        for (std::int64_t family : *families) {
            auto name = familyFolderName(family);
            if (!name) continue;
            SeqId t = readSequenceFile(directory_, "Complications/" + client + "/" + *name + "/sample-template-sequence-id.string");
            if (!isOlder(from, t)) continue;
            auto found = queueSampleTemplate(client, family);
            if (!found) continue;
            pending[t] = [sample = std::move(*found), client, family, t](YTKDComplicationStoreObserver& o, YTKDComplicationStore& self) {
                o.complicationStoreDidUpdateLocalizableSampleTemplate(self, sample, client, family, t);
            };
        }
    }
    for (const auto& [client, r] : removals_) {
        if (!isOlder(from, r)) continue;
        pending[r] = [client = client, r = r](YTKDComplicationStoreObserver& o, YTKDComplicationStore& self) {
            o.complicationStoreDidRemoveComplicationForClientIdentifier(self, client, r);
        };
    }
    if (pending.empty()) return;
    std::vector<SeqId> order;
    for (const auto& [s, change] : pending) order.push_back(s);
    sortAfter(order, from);
    std::vector<Call> calls;
    calls.reserve(order.size());
    for (SeqId s : order) calls.push_back(std::move(pending[s]));
    // The weak reference is locked again for each call, so an observer released midway gets no
    // more of them.
    onObserverQueueAsync([observer, self = shared_from_this(), calls = std::move(calls)] {
        for (const Call& call : calls)
            if (auto o = observer.lock()) call(*o, *self);
    });
}

// The observer's number picks the reply. With the store at 20 and the last removal at 12, an
// observer at 20 gets nothing, one at 15 gets a playback and one at 10 a full load, because the
// journal may already have dropped removals it needs. Without a number it gets a full load too.
void YTKDComplicationStore::addObserverWithSeqId(std::weak_ptr<YTKDComplicationStoreObserver> observer, std::optional<SeqId> seqId) {
    onQueueAsync([observer = std::move(observer), seqId](YTKDComplicationStore& store) {
        // Joining the list in the same block as the catch-up means later changes reach the
        // observer as ordinary notices, queued behind the catch-up.
        store.observers_.push_back(observer);
        if (!seqId) return store.queueFullLoad(observer);
        if (*seqId == store.seqId_) return;
        if (isOlder(*seqId, readSequenceFile(store.directory_, "last-delete-sequence-id.string"))) return store.queueFullLoad(observer);
        store.queuePlayback(observer, *seqId);
    });
}

// A notice already queued may still arrive after this returns, since its block checks only that
// the observer is alive.
void YTKDComplicationStore::removeObserver(const std::shared_ptr<YTKDComplicationStoreObserver>& observer) {
    queue_.sync([&] {
        observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [&](const auto& weak) {
            auto strong = weak.lock();
            return !strong || strong == observer;
        }), observers_.end());
    });
}

// Unlike an ordinary observer, this one is held strongly and has no last-removal check: the
// journal keeps removals until a sync observer joins with a number that covers them.
void YTKDComplicationStore::setSyncObserver(std::shared_ptr<YTKDComplicationStoreSyncObserver> observer, std::optional<SeqId> seqId) {
    queue_.sync([&] {
        syncObserver_ = std::move(observer);
        std::weak_ptr<YTKDComplicationStoreObserver> weak = syncObserver_;
        if (!seqId) queueFullLoad(weak);
        else if (*seqId != seqId_) queuePlayback(weak, *seqId);
        // Playback skips removals up to this number, so dropping them takes nothing from the
        // observer just set.
        queueClearRemovalsThroughSeqId(seqId);
    });
}

// Only future notices stop; those already queued hold their own reference to the observer and
// still run.
void YTKDComplicationStore::clearSyncObserver() {
    queue_.sync([&] { syncObserver_.reset(); });
}

}  // namespace tiklotimekitd
