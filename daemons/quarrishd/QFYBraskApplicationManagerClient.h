#pragma once
// The client service: one object per accepted connection, which admits each call by the
// caller's "com.tamsor.quarrishd.allowedSPI" entitlement (an array holding the method's value,
// read from the connection's attested identity) and forwards it to the app-sync connection.
// Calls run on the connection's own queue; the sync connection answers later from its queues.

#include <memory>
#include <optional>
#include <string>

#include "common/core/Error.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Peer.h"

namespace quarrishd {

class QFYBraskApplicationManagerClient {
public:
    explicit QFYBraskApplicationManagerClient(platform::ipc::Peer peer) : peer_(std::move(peer)) {}

    // Publishes the service (once per process).
    static void configureService();

    // "<process name> (pid <pid>)", or "Unknown client" once the connection is gone.
    std::string clientName() const;
    // None when the caller is admitted; code 27 (logged), or code 1 without a connection.
    std::optional<common::Error> _hasEntitlement(const std::string& entitlement, const std::string& value,
                                                 const std::string& requestType) const;
    // The connection ended (its invalidation).
    void connectionGone() { connected_ = false; }

private:
    const platform::ipc::Peer peer_;
    bool connected_ = true;  // on the connection's queue only
};

}  // namespace quarrishd
