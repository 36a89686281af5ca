/*
 * Lets entitled clients connect to a service and holds back their requests until the store they
 * need has arrived.
 */
#include "daemons/tiklotimekitd/YTKDServiceSupport.h"

#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "platform/launch/Launch.h"

namespace tiklotimekitd {

bool YTKDServeEntitledClients(platform::ipc::Listener& listener, std::string_view service, std::string_view entitlement,
                              const platform::Queue& queue, const common::Log& log,
                              std::function<void(platform::ipc::Connection, platform::ipc::Peer)> accept) {
    auto taken = platform::launch::takeListener(service);
    if (!taken) {
        log.fault("cannot take the listener of %{public}s: %@", std::string(service), taken.error());
        return false;
    }
    listener = std::move(*taken);
    // The handler is set before the listener is activated, so no connection finds it missing. It
    // keeps a reference to the log, which must therefore outlive the listener.
    listener.setConnectionHandler(queue, [entitlement = std::string(entitlement), &log, accept = std::move(accept)](platform::ipc::Connection connection) {
        auto peer = connection.peer();
        // A peer that cannot be determined is refused like one without the entitlement, and logged
        // with pid 0.
        if (!peer || !peer->hasEntitlement(entitlement)) {
            log.error("refusing a client without the %{public}s entitlement (pid %d)", entitlement, peer ? peer->pid() : 0);
            connection.cancel();
            return;
        }
        accept(std::move(connection), *peer);
    });
    listener.activate();
    return true;
}

void YTKDPendingStoreActions::performOrEnqueue(common::OnceCallback<void()> action) {
    YTKDBeginBusyMarker(marker_);
    common::OnceCallback<void()> wrapped = [marker = marker_, action = std::move(action)]() mutable {
        std::move(action)();
        YTKDEndBusyMarker(marker);
    };
    if (arrived_) std::move(wrapped)();
    else waiting_.push_back(std::move(wrapped));
}

void YTKDPendingStoreActions::storeArrived() {
    // The flag is set and the list moved out before anything runs: an action that calls
    // performOrEnqueue gets its request run at once, ahead of those still waiting, and does not
    // grow the vector being walked.
    arrived_ = true;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& action : waiting) std::move(action)();
}

}  // namespace tiklotimekitd
