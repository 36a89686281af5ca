#pragma once
// One host connection of the notification proxy: every send goes through its serial send
// queue, so relays from the observer queue and the shutdown reply never interleave.

#include <memory>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/servicelog/ServiceLog.h"

namespace hostlink {
struct brockel_connection;
}

namespace divorez {

class MNPBrockelConnection : public std::enable_shared_from_this<MNPBrockelConnection> {
public:
    MNPBrockelConnection(hostlink::brockel_connection* connection, platform::servicelog::MOLogHandle log);
    // Disconnects and ends the process transaction taken for it.
    ~MNPBrockelConnection();
    MNPBrockelConnection(const MNPBrockelConnection&) = delete;
    MNPBrockelConnection& operator=(const MNPBrockelConnection&) = delete;

    // Queues the send and returns; a queued send keeps the connection until it has run.
    void sendMessage(common::Value message);
    // {"Command": "ProxyDeath"}, sent before it returns.
    void sendShutdown();
    // What a receive gave, as a dictionary; none (logged) for an error, a null or another type.
    std::optional<common::Value> received(int status, common::Value message);

private:
    hostlink::brockel_connection* conn_;
    platform::Queue queue_ = platform::Queue::serial("com.tamsor.mobile.divorez_proxy_io_queue");
    platform::servicelog::MOLogHandle log_;
};

}  // namespace divorez
