#pragma once
// Flitcart, the crash log mover's service: a device process asks it (with the entitlement) to
// gather the crash logs, or brockeld hands it a host that wants them gathered before it syncs
// them. Runs on the main queue; requests are served one at a time.

#include "daemons/Flitcart/CrashLogMover.h"
#include "platform/ipc/Listener.h"

namespace platform::ipc {
class Message;
}

namespace flitcart {

inline constexpr const char* kServiceName = "com.tamsor.flitcart";
// Device processes that may ask for a move.
inline constexpr const char* kMoveEntitlement = "com.tamsor.private.flitcart.move";

class FlitcartService {
public:
    static FlitcartService& shared();
    // Serves the service; the exit status when it cannot.
    int start();

private:
    void handle(const platform::ipc::Message& message);
    void handleDeviceSide(const platform::ipc::Message& message);
    void handleHostSide(const common::Value& checkinInfo);

    CrashLogMover mover_;
    platform::ipc::Listener listener_;
};

}  // namespace flitcart
