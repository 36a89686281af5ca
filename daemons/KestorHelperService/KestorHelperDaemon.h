#pragma once
// The installation helper's principal: at start it moves its rotated logs out of kestord's log
// folder into its own, opens its log, and serves "com.tamsor.KestorHelperService" to clients
// entitled "com.tamsor.private.KestorHelperService.allowed" (true), one service object per
// connection, each connection's requests in order on the connection's own queue.

#include "platform/ipc/Listener.h"

namespace kestor::helper {

class KestorHelperDaemon {
public:
    static KestorHelperDaemon& shared();
    // Sets everything up; false when the service cannot be served.
    bool start();

private:
    KestorHelperDaemon() = default;
    void moveRotatedLogs(unsigned count);
    void openLog(unsigned count);

    platform::ipc::Listener listener_;
};

}  // namespace kestor::helper
