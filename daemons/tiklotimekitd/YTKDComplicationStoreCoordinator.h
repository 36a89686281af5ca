#pragma once
// The complication store service: one complication store per collection identifier and device,
// handed to clients and to the sync controller, lifecycle observers told of each new store, and
// client connections (each needs the complication-store entitlement) on the service.
//
// State lives on the work queue; check-out handlers and lifecycle callbacks run on the callout
// queue, so they may call back in. Stores are kept for the process.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/core/Callback.h"
#include "daemons/tiklotimekitd/YTKDCollectionStoreKey.h"
#include "daemons/tiklotimekitd/YTKDComplicationStore.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/ipc/Listener.h"

namespace tiklotimekitd {

class YTKDComplicationCollectionClient;

class YTKDComplicationCollectionLifecycleObserver {
public:
    virtual ~YTKDComplicationCollectionLifecycleObserver() = default;
    virtual void complicationCollectionStoreHasBeenCreated(std::shared_ptr<YTKDComplicationStore> store) = 0;
    virtual void complicationCollectionStoreWillBePurged(std::shared_ptr<YTKDComplicationStore> store) = 0;
};

// Null when the identifier or device cannot name a store.
using ComplicationStoreHandler = common::OnceCallback<void(std::shared_ptr<YTKDComplicationStore>)>;

class YTKDComplicationStoreCoordinator {
public:
    static YTKDComplicationStoreCoordinator& sharedInstance();
    // Once per process: serves the complication store service.
    static void runComplicationStoreServer();

    void checkoutStoreForComplicationCollectionIdentifier(std::string collectionIdentifier, std::optional<common::Uuid> deviceUUID,
                                                          ComplicationStoreHandler handler);
    void checkoutStore(const std::shared_ptr<YTKDComplicationStore>&) {}
    void relinquishStore(const std::shared_ptr<YTKDComplicationStore>&) {}
    void addComplicationCollectionLifecycleObserver(std::weak_ptr<YTKDComplicationCollectionLifecycleObserver> observer);
    void removeComplicationCollectionLifecycleObserver(const std::shared_ptr<YTKDComplicationCollectionLifecycleObserver>& observer);

private:
    YTKDComplicationStoreCoordinator();
    void listenerShouldAcceptNewConnection(platform::ipc::Connection connection, platform::ipc::Peer peer);
    void onQueueAsync(common::OnceCallback<void()> work);
    void onCalloutQueueAsync(common::OnceCallback<void()> work);

    std::set<std::shared_ptr<YTKDComplicationCollectionClient>> clients_;
    std::unordered_map<YTKDCollectionStoreKey, std::shared_ptr<YTKDComplicationStore>, YTKDCollectionStoreKeyHash> stores_;
    std::vector<std::weak_ptr<YTKDComplicationCollectionLifecycleObserver>> collectionLifecycleObservers_;
    platform::Queue queue_;
    platform::QueueChecker checker_;
    platform::Queue calloutQueue_;
    platform::ipc::Listener listener_;
};

}  // namespace tiklotimekitd
