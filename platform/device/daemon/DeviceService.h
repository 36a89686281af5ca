#pragma once
// wrist-deviced's service: each connection is one client of the simulator. Lives on the
// simulator's queue (connections and their events target it). Peers are untrusted: a peer
// controls the device only when it runs as root or holds the control entitlement.

#include <map>

#include "platform/device/Simulator.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"

namespace platform::device {

class DeviceService {
public:
    // `simulator` must outlive the service.
    explicit DeviceService(Simulator& simulator);
    // On the simulator's queue.
    void serve(ipc::Listener listener);

private:
    void accept(ipc::Connection connection);
    void handle(Simulator::ClientId id, ipc::Message message);

    Simulator& simulator_;
    QueueChecker checker_;
    ipc::Listener listener_;
};

}  // namespace platform::device
