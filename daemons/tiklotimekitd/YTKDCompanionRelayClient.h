#pragma once
// One connection of the companion-relay service: each request of the client goes to the phone
// as an out-of-band message through the daemon's sync wrapper. Every relay client runs on one
// shared queue, so messages leave in the order requests arrived, whichever client sent them.
// Nothing is answered to the client.

#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "daemons/tiklotimekitd/YTKDCompanionSyncWrapper.h"
#include "platform/ipc/ProxyConnection.h"

namespace tiklotimekitd {

class YTKDCompanionRelayClient final : public std::enable_shared_from_this<YTKDCompanionRelayClient> {
public:
    // Exports the relay interface on `connection` (not yet resumed).
    static std::shared_ptr<YTKDCompanionRelayClient> initWithConnection(platform::ipc::Connection connection,
                                                                        std::shared_ptr<YTKDCompanionSyncWrapper> syncWrapper);
    // Called once, on the relay queue, when the connection is gone.
    void setInvalidationHandler(common::OnceCallback<void(std::shared_ptr<YTKDCompanionRelayClient>)> handler);
    void resume();

    // The relay server interface, on the relay queue.
    void notifyMemoryRemotelyViewedWithCollectionIdentifier(const std::string& collectionIdentifier);
    void fileUpnextBugrelWithDiagnosticLogs(const common::Value& diagnosticLogs);

private:
    YTKDCompanionRelayClient(platform::ipc::Connection connection, std::shared_ptr<YTKDCompanionSyncWrapper> syncWrapper);
    void exportInterface();
    void handleInvalidation();

    std::optional<platform::ipc::ProxyConnection> connection_;
    std::shared_ptr<YTKDCompanionSyncWrapper> syncWrapper_;
    common::OnceCallback<void(std::shared_ptr<YTKDCompanionRelayClient>)> invalidationHandler_;
};

}  // namespace tiklotimekitd
