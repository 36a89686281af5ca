#pragma once
// What the daemon's two services share: a listener that admits only clients holding the
// service's entitlement, and the requests a client sends before its store has come.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/log/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Peer.h"

namespace tiklotimekitd {

// Takes the launcher's listener for `service` and hands each connection whose peer holds the
// boolean `entitlement` to `accept` on `queue`; others are logged and closed at once. False
// (logged) when the listener cannot be had.
bool YTKDServeEntitledClients(platform::ipc::Listener& listener, std::string_view service, std::string_view entitlement,
                              const platform::Queue& queue, const common::Log& log,
                              std::function<void(platform::ipc::Connection, platform::ipc::Peer)> accept);

// A client's requests, held in arrival order until its store has come (or was refused), each
// inside a busy marker from its arrival until it ran. Confined to the client's queue.
class YTKDPendingStoreActions {
public:
    explicit YTKDPendingStoreActions(std::string marker) : marker_(std::move(marker)) {}
    void performOrEnqueue(common::OnceCallback<void()> action);
    // Runs what waited, in order; later requests run at once.
    void storeArrived();

private:
    std::string marker_;
    bool arrived_ = false;
    std::vector<common::OnceCallback<void()>> waiting_;
};

}  // namespace tiklotimekitd
