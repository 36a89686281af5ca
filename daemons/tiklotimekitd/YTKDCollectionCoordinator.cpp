#include "daemons/tiklotimekitd/YTKDCollectionCoordinator.h"

#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/YTKDCollectionClient.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Logging.h"
#include "platform/dispatch/Semaphore.h"
#include "daemons/tiklotimekitd/YTKDServiceSupport.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;

constexpr std::string_view kBusyMarker = "com.tamsor.ytkd.collectioncoordinator.busy";
constexpr std::string_view kCalloutMarker = "com.tamsor.ytkd.collectioncoordinator.callout";
constexpr std::string_view kCurationMarker = "com.tamsor.ytkd.curatecollection.";

const common::Log& coordinatorLog() { return clockface::logFor(clockface::LogDomain::CollectionClient); }

}  // namespace

YTKDCollectionCoordinator& YTKDCollectionCoordinator::sharedInstance() {
    static YTKDCollectionCoordinator* const instance = new YTKDCollectionCoordinator();
    return *instance;
}

YTKDCollectionCoordinator::YTKDCollectionCoordinator()
    : queue_(platform::Queue::serial("com.tamsor.ytkd.collectioncoordinator")),
      checker_(queue_),
      calloutQueue_(platform::Queue::serial("com.tamsor.ytkd.collectioncoordinator.callouts")) {}

void YTKDCollectionCoordinator::runCollectionServer() {
    static bool running = false;
    if (running) return;
    running = true;
    YTKDCollectionCoordinator& coordinator = sharedInstance();
    YTKDServeEntitledClients(coordinator.listener_, clockface::kCollectionMachService, clockface::kCollectionClientEntitlement, coordinator.queue_, coordinatorLog(),
                             [&coordinator](platform::ipc::Connection connection, platform::ipc::Peer peer) {
                                 coordinator.listenerShouldAcceptNewConnection(std::move(connection), std::move(peer));
                             });
}

void YTKDCollectionCoordinator::listenerShouldAcceptNewConnection(platform::ipc::Connection connection, platform::ipc::Peer peer) {
    checker_.assertCurrent();
    auto client = YTKDCollectionClient::initWithConnection(std::move(connection), std::move(peer));
    client->setInvalidationHandler([this](std::shared_ptr<YTKDCollectionClient> gone) {
        onQueueAsync([this, gone] { clients_.erase(gone); });
    });
    clients_.insert(client);
    client->resume();
}

void YTKDCollectionCoordinator::onQueueAsync(common::OnceCallback<void()> work) { YTKDAsyncWithBusyMarker(queue_, kBusyMarker, std::move(work)); }

void YTKDCollectionCoordinator::onCalloutQueueAsync(common::OnceCallback<void()> work) {
    YTKDAsyncWithBusyMarker(calloutQueue_, kCalloutMarker, std::move(work));
}

void YTKDCollectionCoordinator::checkoutStoreForCollectionIdentifier(std::string collectionIdentifier,
                                                                     std::optional<common::Uuid> deviceUUID, StoreHandler handler) {
    onQueueAsync([this, collectionIdentifier = std::move(collectionIdentifier), deviceUUID, handler = std::move(handler)]() mutable {
        auto key = YTKDCollectionStoreKey::keyWithCollectionIdentifier(collectionIdentifier, deviceUUID);
        StoreHandler wrapper = [this, handler = std::move(handler)](std::shared_ptr<YTKDCollectionStore> store) mutable {
            checkoutStore(store);
            onCalloutQueueAsync([handler = std::move(handler), store]() mutable { std::move(handler)(store); });
        };
        if (auto curated = curatedStores_.find(key); curated != curatedStores_.end()) return std::move(wrapper)(curated->second);
        checkoutHandlersByStoreKey_[key].push_back(std::move(wrapper));
        if (storesBeingCurated_.count(key)) return;
        auto store = YTKDCollectionStore::initWithCollectionIdentifier(collectionIdentifier, deviceUUID);
        if (!store) {
            // Refused (logged by the store): everyone waiting hears so.
            auto waiting = std::move(checkoutHandlersByStoreKey_[key]);
            checkoutHandlersByStoreKey_.erase(key);
            for (StoreHandler& h : waiting) std::move(h)(nullptr);
            return;
        }
        storesBeingCurated_[key] = store;
        queueCurateStore(store, [this, key, store] {
            onQueueAsync([this, key, store] {
                curatedStores_[key] = store;
                storesBeingCurated_.erase(key);
                for (const auto& weak : collectionLifecycleObservers_)
                    if (auto observer = weak.lock())
                        onCalloutQueueAsync([observer, store] { observer->collectionStoreHasBeenCreated(store); });
                auto waiting = std::move(checkoutHandlersByStoreKey_[key]);
                checkoutHandlersByStoreKey_.erase(key);
                for (StoreHandler& h : waiting) std::move(h)(store);
            });
        });
    });
}

void YTKDCollectionCoordinator::queueCurateStore(const std::shared_ptr<YTKDCollectionStore>& store, common::OnceCallback<void()> completion) {
    checker_.assertCurrent();
    auto curator = curatorsByCollectionIdentifier_.find(store->collectionIdentifier());
    if (curator == curatorsByCollectionIdentifier_.end()) {
        store->markInitialSetupComplete();
        return std::move(completion)();
    }
    onCalloutQueueAsync([curator = curator->second, store, completion = std::move(completion)]() mutable {
        YTKDBeginBusyMarker(kCurationMarker, store->collectionIdentifier());
        curator->curateCollectionStore(store, [store, completion = std::move(completion)]() mutable {
            std::move(completion)();
            YTKDEndBusyMarker(kCurationMarker, store->collectionIdentifier());
        });
    });
}

void YTKDCollectionCoordinator::enumerateAllStoresWithHandler(const std::function<void(const std::shared_ptr<YTKDCollectionStore>&)>& handler) {
    YTKDCollectionStore::enumerateStoreIdentifiersWithBlock([&](const std::string& identifier, const std::optional<common::Uuid>& device) {
        platform::Semaphore done(0);
        std::shared_ptr<YTKDCollectionStore> found;
        checkoutStoreForCollectionIdentifier(identifier, device, [&](std::shared_ptr<YTKDCollectionStore> store) {
            found = std::move(store);
            done.signal();
        });
        done.wait();
        if (!found) return;
        handler(found);
        relinquishStore(found);
    });
}

void YTKDCollectionCoordinator::addCollectionLifecycleObserver(std::weak_ptr<YTKDCollectionLifecycleObserver> observer) {
    onQueueAsync([this, observer = std::move(observer)] {
        collectionLifecycleObservers_.push_back(observer);
        auto strong = observer.lock();
        if (!strong) return;
        for (const auto& [key, store] : curatedStores_)
            onCalloutQueueAsync([strong, store = store] { strong->collectionStoreHasBeenCreated(store); });
    });
}

void YTKDCollectionCoordinator::removeCollectionLifecycleObserver(const std::shared_ptr<YTKDCollectionLifecycleObserver>& observer) {
    queue_.sync([&] {
        std::erase_if(collectionLifecycleObservers_, [&](const auto& weak) {
            auto strong = weak.lock();
            return !strong || strong == observer;
        });
    });
}

void YTKDCollectionCoordinator::registerCurator(std::shared_ptr<YTKDCollectionCurator> curator, std::string collectionIdentifier) {
    onQueueAsync([this, curator = std::move(curator), collectionIdentifier = std::move(collectionIdentifier)] {
        curatorsByCollectionIdentifier_[collectionIdentifier] = curator;
    });
}

void YTKDCollectionCoordinator::resetStoreDefaults(std::shared_ptr<YTKDCollectionStore> store) {
    onQueueAsync([this, store = std::move(store)] {
        auto curator = curatorsByCollectionIdentifier_.find(store->collectionIdentifier());
        if (curator != curatorsByCollectionIdentifier_.end()) curator->second->resetStoreDefaults(store);
    });
}

void YTKDCollectionCoordinator::removeOrphanedResourceDirectories() {
    clockface::logFor(clockface::LogDomain::StoreFiles).log("checking for orphaned resource directories");
    std::vector<YTKDCollectionStoreKey> onDisk;
    YTKDCollectionStore::enumerateStoreIdentifiersWithBlock([&](const std::string& identifier, const std::optional<common::Uuid>& device) {
        onDisk.push_back(YTKDCollectionStoreKey::keyWithCollectionIdentifier(identifier, device));
    });
    for (std::string_view identifier : {clockface::kCollectionIdentifierLibraryFaces, clockface::kCollectionIdentifierAddableFaces}) {
        auto key = YTKDCollectionStoreKey::keyWithCollectionIdentifier(std::string(identifier), std::nullopt);
        if (std::find(onDisk.begin(), onDisk.end(), key) == onDisk.end()) continue;
        checkoutStoreForCollectionIdentifier(key.collectionIdentifier, std::nullopt, [](std::shared_ptr<YTKDCollectionStore> store) {
            if (store) store->removeUnusedResourceDirectories();
        });
    }
}

}  // namespace tiklotimekitd
