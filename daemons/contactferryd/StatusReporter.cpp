/*
 * Tells a client that asks whether a sync session is running. The constructor takes the service's
 * listener and installs handlers that hold the sync interface weakly, so an open connection
 * doesn't keep it alive. Each answer comes from state read on the interface's own queue.
 */
#include "daemons/contactferryd/StatusReporter.h"

#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/sync/SyncInterface.h"
#include "platform/launch/Launch.h"

namespace contactferryd {

ABSStatusReporter::ABSStatusReporter(std::weak_ptr<ABSyncInterface> syncInterface) : interface_(std::move(syncInterface)) {
    auto taken = platform::launch::takeListener(kStatusReporterService);
    if (!taken) {
        generalLog().error("cannot serve %{public}s: %@", std::string(kStatusReporterService), taken.error());
        // Without a listener the object still exists but answers nobody.
        return;
    }
    listener_ = std::move(*taken);
    // Every client is accepted: whether a sync runs is no secret.
    listener_.setConnectionHandler(platform::Queue::main(), [weak = interface_](platform::ipc::Connection connection) {
        connection.setEventHandler([weak](common::Result<platform::ipc::Message> message) {
            if (!message) return;
            const common::Value* request = message->find(kStatusRequestKey);
            auto reply = message->createReply();
            if (!reply) return;
            bool syncing = false;
            // A missing or unknown request is still answered, with false, so false alone doesn't
            // show that the request was understood.
            if (request && request->string() && *request->string() == kIsSyncingRequest)
                if (auto syncInterface = weak.lock())
                    syncing = syncInterface->queue().syncValue([&] { return syncInterface->isCurrentlySyncing(); });
            reply->body() = common::Dictionary{{std::string(kIsSyncingKey), syncing}};
            std::move(*reply).send();
        });
        connection.activate();
    });
    listener_.activate();
}

}  // namespace contactferryd
