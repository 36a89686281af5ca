#pragma once
// wrist-alertd's state: the alerts waiting for the wearer, each tied to the connection that
// showed it. Lives on one serial queue (connections, their events and the time-out timers
// target it). Peers are untrusted: a requester may only withdraw its own alerts; listing and
// answering need root or the respond entitlement. Typed text is handed to the requester and
// never logged.

#include <chrono>
#include <cstdint>
#include <map>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/alerts/Alert.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"

namespace platform::alerts {

class AlertService {
public:
    explicit AlertService(Queue queue);
    // On the service's queue.
    void serve(ipc::Listener listener);

private:
    using ConnectionNumber = std::uint64_t;
    struct Pending {
        Alert alert;
        ipc::Connection requester;
        ConnectionNumber connection = 0;
        pid_t pid = 0;
        std::uint64_t shownAs = 0;  // the latest contents; an earlier one's time-out is void
    };

    void accept(ipc::Connection connection);
    void handle(ConnectionNumber number, const ipc::Message& message);
    common::Result<common::Value> show(ConnectionNumber number, const ipc::Message& message);
    common::Result<common::Value> cancel(ConnectionNumber number, const common::Value& body);
    common::Result<common::Value> update(ConnectionNumber number, const common::Value& body);
    void startTimeout(std::uint64_t id, Pending& pending);
    common::Result<common::Value> list(const ipc::Peer& peer) const;
    common::Result<common::Value> answer(const ipc::Peer& peer, const common::Value& body);
    // Sends the outcome to the requester and takes the alert down.
    void finish(std::uint64_t id, common::Result<AlertResponse> outcome);
    void dropAlertsOf(ConnectionNumber number);

    Queue queue_;
    QueueChecker checker_;
    ipc::Listener listener_;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t nextId_ = 1;
    std::uint64_t nextContents_ = 1;
    ConnectionNumber nextConnection_ = 1;
};

}  // namespace platform::alerts
