/*
 * Turns check-out requests into shared stores. A request hops to the work queue, where stores_ is
 * searched and, on a miss, a store is created and announced; the result then goes out through the
 * callout queue. Both queues are serial, so calls reach observers and handlers in the order they
 * were queued. Client connections arrive on the same work queue and stay in clients_ until they
 * are invalidated.
 */
#include "daemons/tiklotimekitd/YTKDComplicationStoreCoordinator.h"

#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/YTKDComplicationCollectionClient.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Logging.h"
#include "daemons/tiklotimekitd/YTKDServiceSupport.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;

constexpr std::string_view kBusyMarker = "com.tamsor.ytkd.complicationcollectioncoordinator.busy";
constexpr std::string_view kCalloutMarker = "com.tamsor.ytkd.complicationcollectioncoordinator.callout";

const common::Log& coordinatorLog() { return clockface::logFor(clockface::LogDomain::Complications); }

}  // namespace

// The instance is never deleted, which is what makes it valid for queued blocks and connection
// handlers to capture a plain `this`.
YTKDComplicationStoreCoordinator& YTKDComplicationStoreCoordinator::sharedInstance() {
    static YTKDComplicationStoreCoordinator* const instance = new YTKDComplicationStoreCoordinator();
    return *instance;
}

YTKDComplicationStoreCoordinator::YTKDComplicationStoreCoordinator()
    : queue_(platform::Queue::serial("com.tamsor.ytkd.complicationcollectioncoordinator")),
      checker_(queue_),
      calloutQueue_(platform::Queue::serial("com.tamsor.ytkd.complicationcollectioncoordinator.callouts")) {}

void YTKDComplicationStoreCoordinator::runComplicationStoreServer() {
    static bool running = false;
    if (running) return;
    running = true;
    YTKDComplicationStoreCoordinator& coordinator = sharedInstance();
    // Connections are to be delivered on queue_; listenerShouldAcceptNewConnection asserts this
    // because it changes clients_ directly.
    YTKDServeEntitledClients(coordinator.listener_, clockface::kComplicationStoreMachService, clockface::kComplicationStoreClientEntitlement, coordinator.queue_, coordinatorLog(),
                             [&coordinator](platform::ipc::Connection connection, platform::ipc::Peer peer) {
                                 coordinator.listenerShouldAcceptNewConnection(std::move(connection), std::move(peer));
                             });
}

void YTKDComplicationStoreCoordinator::listenerShouldAcceptNewConnection(platform::ipc::Connection connection, platform::ipc::Peer) {
    checker_.assertCurrent();
    auto client = YTKDComplicationCollectionClient::initWithConnection(std::move(connection));
    // Set before resume, so an invalidation that follows at once is still heard. The erase is
    // queued because clients_ belongs to the work queue, and `gone` keeps the client alive until
    // it has run.
    client->setInvalidationHandler([this](std::shared_ptr<YTKDComplicationCollectionClient> gone) {
        onQueueAsync([this, gone] { clients_.erase(gone); });
    });
    clients_.insert(client);
    client->resume();
}

void YTKDComplicationStoreCoordinator::onQueueAsync(common::OnceCallback<void()> work) { YTKDAsyncWithBusyMarker(queue_, kBusyMarker, std::move(work)); }

void YTKDComplicationStoreCoordinator::onCalloutQueueAsync(common::OnceCallback<void()> work) {
    YTKDAsyncWithBusyMarker(calloutQueue_, kCalloutMarker, std::move(work));
}

void YTKDComplicationStoreCoordinator::checkoutStoreForComplicationCollectionIdentifier(std::string collectionIdentifier,
                                                                                       std::optional<common::Uuid> deviceUUID,
                                                                                       ComplicationStoreHandler handler) {
    onQueueAsync([this, collectionIdentifier = std::move(collectionIdentifier), deviceUUID, handler = std::move(handler)]() mutable {
        auto key = YTKDCollectionStoreKey::keyWithCollectionIdentifier(collectionIdentifier, deviceUUID);
        auto found = stores_.find(key);
        std::shared_ptr<YTKDComplicationStore> store = found == stores_.end() ? nullptr : found->second;
        // Requests for one key are handled one after another, so a second one finds the first
        // one's store. A failed creation is not recorded: the handler gets null and the next
        // request tries again.
        if (!store) {
            store = YTKDComplicationStore::initWithCollectionIdentifier(collectionIdentifier, deviceUUID);
            if (store) {
                stores_[key] = store;
                for (const auto& weak : collectionLifecycleObservers_)
                    if (auto observer = weak.lock())
                        onCalloutQueueAsync([observer, store] { observer->complicationCollectionStoreHasBeenCreated(store); });
            }
        }
        if (store) checkoutStore(store);
        // Queued after the creation notices, so lifecycle observers hear of a new store before the
        // requester receives it.
        onCalloutQueueAsync([handler = std::move(handler), store]() mutable { std::move(handler)(store); });
    });
}

// Registration and replay share one block on the work queue, so a store is announced once for this
// registration: here if it already exists, or by the check-out that creates it later.
void YTKDComplicationStoreCoordinator::addComplicationCollectionLifecycleObserver(std::weak_ptr<YTKDComplicationCollectionLifecycleObserver> observer) {
    onQueueAsync([this, observer = std::move(observer)] {
        collectionLifecycleObservers_.push_back(observer);
        auto strong = observer.lock();
        if (!strong) return;
        for (const auto& [key, store] : stores_)
            onCalloutQueueAsync([strong, store = store] { strong->complicationCollectionStoreHasBeenCreated(store); });
    });
}

// Waits, so no new callbacks are queued for the observer after this returns; ones already queued
// hold a strong reference and still run. Expired entries are swept out as well.
void YTKDComplicationStoreCoordinator::removeComplicationCollectionLifecycleObserver(
    const std::shared_ptr<YTKDComplicationCollectionLifecycleObserver>& observer) {
    queue_.sync([&] {
        std::erase_if(collectionLifecycleObservers_, [&](const auto& weak) {
            auto strong = weak.lock();
            return !strong || strong == observer;
        });
    });
}

}  // namespace tiklotimekitd
