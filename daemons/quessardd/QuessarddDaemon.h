#pragma once
// quessardd, the live log stream daemon: diagnostic clients subscribe over its XPC service,
// processes send it their entries while anybody streams, and hosts stream through its two
// host-link relays. It owns the subscribers' fan-out, the system-mode clients and the relays.

#include <memory>

#include "daemons/quessardd/HostRelays.h"
#include "daemons/quessardd/KernelStream.h"
#include "daemons/quessardd/ModeClients.h"
#include "daemons/quessardd/StreamFanout.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/device/Device.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/Notify.h"

namespace quessardd {

inline constexpr const char* kServiceName = "com.tamsor.quessardd";
inline constexpr const char* kStreamEntitlement = "com.tamsor.private.logging.stream";

class QuessarddDaemon {
public:
    static QuessarddDaemon& shared();
    // Start-up up to the main loop; the exit status when the daemon cannot serve.
    int start();

private:
    QuessarddDaemon();
    struct Peer;
    void accept(platform::ipc::Connection connection);
    void handle(const std::shared_ptr<Peer>& peer, const platform::ipc::Message& message);
    void subscribe(const std::shared_ptr<Peer>& peer, const platform::ipc::Message& message);
    void ended(const std::shared_ptr<Peer>& peer);
    void prepareUuidTextDirectory();

    ModeClients modes_;
    StreamFanout fanout_{modes_};
    HostRelays relays_{fanout_, modes_};
    KernelStream kernel_{fanout_};
    platform::Queue queue_ = platform::Queue::concurrent("com.tamsor.quessardd");
    platform::Source terminate_;
    platform::ipc::Listener listener_;
    platform::notify::Registration timeChange_;
    platform::device::Observation power_;
};

}  // namespace quessardd
