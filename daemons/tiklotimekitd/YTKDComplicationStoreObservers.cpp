// A complication store's observers: joining (full load or delta playback), and the notice of
// every update and removal on the observer callback queue.

#include <algorithm>
#include <functional>

#include "daemons/tiklotimekitd/YTKDComplicationStore.h"

namespace tiklotimekitd {

using platform::clockface::ComplicationTemplate;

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

void YTKDComplicationStore::queueNotifyUpdate(const ComplicationTemplate& sample, const std::string& client, std::int64_t family, bool suppress) {
    checker_.assertCurrent();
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
    onObserverQueueAsync([observer, self = shared_from_this(), templates = clientIDtoSampleData_, seq] {
        if (auto o = observer.lock()) o->complicationStoreLoadFullCollectionWithLocalizableSampleTemplates(*self, templates, seq);
    });
}

void YTKDComplicationStore::queuePlayback(std::weak_ptr<YTKDComplicationStoreObserver> observer, SeqId from) {
    checker_.assertCurrent();
    std::map<SeqId, std::function<void()>> pending;
    for (const std::string& client : manifest_.clientIds()) {
        const std::vector<std::int64_t>* families = manifest_.familiesWithSampleTemplateForClientIdentifier(client);
        if (!families) continue;
        for (std::int64_t family : *families) {
            auto name = familyFolderName(family);
            if (!name) continue;
            SeqId t = readSequenceFile(directory_, "Complications/" + client + "/" + *name + "/sample-template-sequence-id.string");
            if (!isOlder(from, t)) continue;
            pending[t] = [this, observer, client, family, t] {
                auto sample = queueSampleTemplate(client, family);
                if (!sample) return;
                onObserverQueueAsync([observer, self = shared_from_this(), sample = *sample, client, family, t] {
                    if (auto o = observer.lock()) o->complicationStoreDidUpdateLocalizableSampleTemplate(*self, sample, client, family, t);
                });
            };
        }
    }
    for (const auto& [client, r] : removals_) {
        if (!isOlder(from, r)) continue;
        pending[r] = [this, observer, client = client, r = r] {
            onObserverQueueAsync([observer, self = shared_from_this(), client, r] {
                if (auto o = observer.lock()) o->complicationStoreDidRemoveComplicationForClientIdentifier(*self, client, r);
            });
        };
    }
    std::vector<SeqId> order;
    for (const auto& [s, change] : pending) order.push_back(s);
    sortAfter(order, from);
    for (SeqId s : order) pending[s]();
}

void YTKDComplicationStore::addObserverWithSeqId(std::weak_ptr<YTKDComplicationStoreObserver> observer, std::optional<SeqId> seqId) {
    onQueueAsync([observer = std::move(observer), seqId](YTKDComplicationStore& store) {
        store.observers_.push_back(observer);
        if (!seqId) return store.queueFullLoad(observer);
        if (*seqId == store.seqId_) return;
        if (isOlder(*seqId, readSequenceFile(store.directory_, "last-delete-sequence-id.string"))) return store.queueFullLoad(observer);
        store.queuePlayback(observer, *seqId);
    });
}

void YTKDComplicationStore::removeObserver(const std::shared_ptr<YTKDComplicationStoreObserver>& observer) {
    queue_.sync([&] {
        observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [&](const auto& weak) {
            auto strong = weak.lock();
            return !strong || strong == observer;
        }), observers_.end());
    });
}

void YTKDComplicationStore::setSyncObserver(std::shared_ptr<YTKDComplicationStoreSyncObserver> observer, std::optional<SeqId> seqId) {
    queue_.sync([&] {
        syncObserver_ = std::move(observer);
        std::weak_ptr<YTKDComplicationStoreObserver> weak = syncObserver_;
        if (!seqId) queueFullLoad(weak);
        else if (*seqId != seqId_) queuePlayback(weak, *seqId);
        queueClearRemovalsThroughSeqId(seqId);
    });
}

void YTKDComplicationStore::clearSyncObserver() {
    queue_.sync([&] { syncObserver_.reset(); });
}

}  // namespace tiklotimekitd
