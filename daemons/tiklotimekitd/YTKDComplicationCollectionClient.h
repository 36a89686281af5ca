/*
 * Declares the class that sits between an IPC connection and a complication store, acting as
 * server to one and observer of the other. The server methods must run on the client's queue,
 * while the observer methods may be called from elsewhere and hop to it. Both sides share the
 * connection, the store and the pending actions, which is why this state is confined to that
 * queue.
 */
#pragma once
// One client connection of the complication store service: forwards the client's template
// updates and removals to its store (waiting, in order, until registration produced it) and
// the store's notifications back. Runs on the client's queue; the client is untrusted.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "daemons/tiklotimekitd/YTKDComplicationStore.h"
#include "daemons/tiklotimekitd/YTKDServiceSupport.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/ipc/ProxyConnection.h"

namespace tiklotimekitd {

class YTKDComplicationCollectionClient final : public YTKDComplicationStoreObserver,
                                               public std::enable_shared_from_this<YTKDComplicationCollectionClient> {
public:
    // The way to obtain a client. The connection stays inactive until resume(), which leaves time
    // to set the invalidation handler.
    static std::shared_ptr<YTKDComplicationCollectionClient> initWithConnection(platform::ipc::Connection connection);
    void setInvalidationHandler(common::OnceCallback<void(std::shared_ptr<YTKDComplicationCollectionClient>)> handler);
    void resume();

    // YTKComplicationStoreServer.
    void registerForCollectionIdentifier(std::string collectionIdentifier, std::optional<common::Uuid> deviceUUID,
                                         std::optional<SeqId> seqId);
    void updateLocalizableSampleDataTemplate(platform::clockface::ComplicationTemplate sample, std::string clientIdentifier,
                                             std::int64_t family);
    void removeComplicationForClientIdentifier(std::string clientIdentifier);

    // YTKDComplicationStoreObserver.
    void complicationStoreLoadFullCollectionWithLocalizableSampleTemplates(YTKDComplicationStore& store, SampleDataByClient templates,
                                                                           SeqId seqId) override;
    void complicationStoreDidUpdateLocalizableSampleTemplate(YTKDComplicationStore& store, platform::clockface::ComplicationTemplate sample,
                                                             std::string clientIdentifier, std::int64_t family, SeqId seqId) override;
    void complicationStoreDidRemoveComplicationForClientIdentifier(YTKDComplicationStore& store, std::string clientIdentifier,
                                                                   SeqId seqId) override;

private:
    explicit YTKDComplicationCollectionClient(platform::ipc::Connection connection);
    void exportInterface();
    // Shared path of the two calls that change the store, so their order is kept while the store
    // is still awaited.
    void performOrEnqueueAction(common::OnceCallback<void(YTKDComplicationStore&)> action);
    void onQueue(common::OnceCallback<void(YTKDComplicationCollectionClient&)> work);
    void send(std::string selector, common::Array arguments);
    void handleInvalidation();

    // Declared before checker_, which is constructed from it.
    platform::Queue queue_;
    platform::QueueChecker checker_;
    // Empty once the connection has been invalidated, and send() then does nothing.
    std::optional<platform::ipc::ProxyConnection> connection_;
    // Null until a checkout succeeds, and again after invalidation.
    std::shared_ptr<YTKDComplicationStore> complicationStore_;
    // Set by the first registration and not cleared afterwards, even if no store came of it.
    bool registered_ = false;
    YTKDPendingStoreActions actionsEnqueuedWhileWaitingForStore_;
    // Moved out when it is called, since it can run once.
    common::OnceCallback<void(std::shared_ptr<YTKDComplicationCollectionClient>)> invalidationHandler_;
};

}  // namespace tiklotimekitd
