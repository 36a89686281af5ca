#pragma once
// The face collection service: creates each collection store on first demand, has it curated
// once by the curator of its collection, hands stores out, tells lifecycle observers of every
// store that came into being, and accepts client connections (each needs the collection
// entitlement) on the collection service.
//
// State lives on the work queue; check-out handlers, curators and lifecycle observers are
// called on the callout queue, so they may call back in. Stores are kept for the process.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/core/Callback.h"
#include "daemons/tiklotimekitd/YTKDCollectionStore.h"
#include "daemons/tiklotimekitd/YTKDCollectionStoreKey.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/ipc/Listener.h"

namespace tiklotimekitd {

class YTKDCollectionClient;

// Prepares a store before anyone else gets it; calls the completion once when done.
class YTKDCollectionCurator {
public:
    virtual ~YTKDCollectionCurator() = default;
    virtual void curateCollectionStore(std::shared_ptr<YTKDCollectionStore> store, common::OnceCallback<void()> completion) = 0;
    virtual void resetStoreDefaults(std::shared_ptr<YTKDCollectionStore>) {}
};

class YTKDCollectionLifecycleObserver {
public:
    virtual ~YTKDCollectionLifecycleObserver() = default;
    virtual void collectionStoreHasBeenCreated(std::shared_ptr<YTKDCollectionStore> store) = 0;
    virtual void collectionStoreWillBePurged(std::shared_ptr<YTKDCollectionStore> store) = 0;
};

// Null when the identifier or device cannot name a store (logged where refused).
using StoreHandler = common::OnceCallback<void(std::shared_ptr<YTKDCollectionStore>)>;

class YTKDCollectionCoordinator {
public:
    static YTKDCollectionCoordinator& sharedInstance();
    // Once per process: serves the collection service.
    static void runCollectionServer();

    void checkoutStoreForCollectionIdentifier(std::string collectionIdentifier, std::optional<common::Uuid> deviceUUID,
                                              StoreHandler handler);
    void checkoutStore(const std::shared_ptr<YTKDCollectionStore>&) {}
    void relinquishStore(const std::shared_ptr<YTKDCollectionStore>&) {}
    // Blocks until every store on disk has been curated and handed to `handler`; never call it
    // on the work or callout queue.
    void enumerateAllStoresWithHandler(const std::function<void(const std::shared_ptr<YTKDCollectionStore>&)>& handler);
    void addCollectionLifecycleObserver(std::weak_ptr<YTKDCollectionLifecycleObserver> observer);
    void removeCollectionLifecycleObserver(const std::shared_ptr<YTKDCollectionLifecycleObserver>& observer);
    void registerCurator(std::shared_ptr<YTKDCollectionCurator> curator, std::string collectionIdentifier);
    void resetStoreDefaults(std::shared_ptr<YTKDCollectionStore> store);
    void removeOrphanedResourceDirectories();

    const platform::Queue& queue() const { return queue_; }

private:
    YTKDCollectionCoordinator();
    void listenerShouldAcceptNewConnection(platform::ipc::Connection connection, platform::ipc::Peer peer);
    void onQueueAsync(common::OnceCallback<void()> work);
    void onCalloutQueueAsync(common::OnceCallback<void()> work);
    void queueCurateStore(const std::shared_ptr<YTKDCollectionStore>& store, common::OnceCallback<void()> completion);

    platform::Queue queue_;
    platform::QueueChecker checker_;
    platform::Queue calloutQueue_;
    std::set<std::shared_ptr<YTKDCollectionClient>> clients_;
    std::unordered_map<YTKDCollectionStoreKey, std::shared_ptr<YTKDCollectionStore>, YTKDCollectionStoreKeyHash> curatedStores_;
    std::unordered_map<YTKDCollectionStoreKey, std::shared_ptr<YTKDCollectionStore>, YTKDCollectionStoreKeyHash> storesBeingCurated_;
    std::unordered_map<YTKDCollectionStoreKey, std::vector<StoreHandler>, YTKDCollectionStoreKeyHash> checkoutHandlersByStoreKey_;
    std::map<std::string, std::shared_ptr<YTKDCollectionCurator>> curatorsByCollectionIdentifier_;
    std::vector<std::weak_ptr<YTKDCollectionLifecycleObserver>> collectionLifecycleObservers_;
    platform::ipc::Listener listener_;
};

}  // namespace tiklotimekitd
